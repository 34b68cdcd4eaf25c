#include "testing/slow_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace kestrane::testkit {

void ReadPaced(int fd, size_t bytesPerSecond, std::string* got, std::string_view end,
               std::chrono::steady_clock::time_point deadline, size_t readBytes) {
  using namespace std::chrono_literals;
  const size_t chunk = readBytes > 0 ? readBytes : std::max<size_t>(1, bytesPerSecond / 50);
  // The time the reader takes for n bytes.
  const auto spend = [&](size_t n) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(n) / static_cast<double>(bytesPerSecond)));
  };
  std::string buf(chunk, '\0');
  auto next = std::chrono::steady_clock::now();
  while (!got->ends_with(end) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;  // a terminal gives EIO when closed
      if (n > 0) {
        got->append(buf.data(), static_cast<size_t>(n));
        next += spend(static_cast<size_t>(n));
      }
    }
    // Behind after a wait: it catches up by one read at most.
    next = std::max(next, std::chrono::steady_clock::now() - spend(chunk));
    std::this_thread::sleep_until(next);
  }
}

}  // namespace kestrane::testkit
