#include "testing/slow_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace kestrane::testkit {

void ReadPaced(int fd, size_t bytesPerSecond, std::string* got, std::string_view end,
               std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono_literals;
  constexpr auto kStep = 20ms;
  std::string buf(std::max<size_t>(1, bytesPerSecond * kStep.count() / 1000), '\0');
  auto next = std::chrono::steady_clock::now();
  while (!got->ends_with(end) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;  // a terminal gives EIO when closed
      if (n > 0) got->append(buf.data(), static_cast<size_t>(n));
    }
    next = std::max(next + kStep, std::chrono::steady_clock::now() - kStep);
    std::this_thread::sleep_until(next);
  }
}

}  // namespace kestrane::testkit
