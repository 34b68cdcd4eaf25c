// Captures the logger's lines from every thread while it lives; the logger gets
// its process outputs and its level back afterwards.
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/log/log.h"

namespace kestrane::testkit {

class LogCapture {
 public:
  // Lines at the logger's current level, stamped by the system clock.
  LogCapture() : LogCapture(logging::CurrentLevel()) {}
  // Lines at `level`; a clock, when given, stamps them.
  explicit LogCapture(logging::Level level, std::function<std::time_t()> clock = {});
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const;
  // Every line, in order, each ending in its newline.
  std::string All() const;
  // The lines that contain text, in order.
  std::vector<std::string> With(std::string_view text) const;
  int Count(std::string_view text) const { return static_cast<int>(With(text).size()); }
  bool Has(std::string_view text) const { return Count(text) > 0; }
  // Waits until text has appeared n times, or the limit passes; the count then.
  int WaitFor(std::string_view text, int n, std::chrono::seconds limit = std::chrono::seconds(30)) const;
  void Clear();

 private:
  logging::Level saved_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace kestrane::testkit
