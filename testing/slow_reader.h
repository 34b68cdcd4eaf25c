// Reading a descriptor the way a slow console does.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::testkit {

// Reads fd at about bytesPerSecond, at most readBytes a read (0: what 20 ms
// bring), and appends it to got, until got ends with end, the descriptor
// ends or deadline passes.
void ReadPaced(int fd, size_t bytesPerSecond, std::string* got, std::string_view end,
               std::chrono::steady_clock::time_point deadline, size_t readBytes = 0);

}  // namespace kestrane::testkit
