#include "utils/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kestrane::utils {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Set before main, from the pre-initialiser; read only after.
bool g_missing[3] = {false, false, false};

}  // namespace

void OpenMissingStandardDescriptors(const char* nullDevice) {
  static constexpr const char* kNames[] = {"standard input", "standard output", "standard error"};
  for (int fd = 0; fd <= 2; ++fd) {
    if (IsOpen(fd)) continue;
    // Every lower number is open by now, so an open that succeeds takes fd.
    const int opened = ::open(nullDevice, fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened == fd) {
      g_missing[fd] = true;
      continue;
    }
    const int cause = errno;
    if (IsOpen(2)) {  // not when it is the one missing
      const std::string line = std::string("error: cannot open ") + nullDevice + " for the missing " + kNames[fd] +
                               ": " + std::strerror(cause) + "\n";
      [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
    }
    ::_exit(1);
  }
}

bool WasMissingAtStart(int fd) { return fd >= 0 && fd <= 2 && g_missing[fd]; }

}  // namespace kestrane::utils
