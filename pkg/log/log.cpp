#include "pkg/log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pkg/path/path.h"

namespace kestrane::logging {
namespace {

struct State {
  std::mutex mu;
  bool initialised = false;  // false: standard error only
  int fileFd = -1;
  std::function<std::time_t()> clock;
  std::function<void(std::string_view)> sink;
};

State& state() {
  static State& s = *new State();  // lives until exit: other threads may still log
  return s;
}

std::atomic<int> g_level{static_cast<int>(Level::Info)};

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed output never stops the others
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "info";
}

bool Enabled(Level level) { return static_cast<int>(level) <= g_level.load(std::memory_order_relaxed); }
void SetLevel(Level level) { g_level.store(static_cast<int>(level), std::memory_order_relaxed); }
Level CurrentLevel() { return static_cast<Level>(g_level.load(std::memory_order_relaxed)); }

std::string FormatLine(std::time_t when, Level level, std::string_view msg) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string time = stamp;
  long off = tm.tm_gmtoff;
  if (off == 0) {
    time += 'Z';
  } else {
    char zone[32];
    long a = off < 0 ? -off : off;
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    time += zone;
  }
  std::string line = "time=" + QuoteValue(time) + " level=" + std::string(LevelName(level));
  if (!msg.empty()) {
    line += " msg=";
    line += QuoteValue(msg);
  }
  line += '\n';
  return line;
}

void Write(Level level, std::string_view msg) {
  if (!Enabled(level)) return;
  State& s = state();
  std::lock_guard lock(s.mu);
  std::time_t now = s.clock ? s.clock() : std::time(nullptr);
  std::string line = FormatLine(now, level, msg);
  if (s.sink) {
    s.sink(line);
    return;
  }
  if (!s.initialised) {
    WriteAll(STDERR_FILENO, line);
    return;
  }
  std::fflush(stdout);  // keep console text written through stdio in order
  WriteAll(STDOUT_FILENO, line);
  if (s.fileFd >= 0) WriteAll(s.fileFd, line);
}

void InitLog(const std::string& level, const std::string& file) {
  State& s = state();
  int fd = -1;
  if (!file.empty()) {
    // A failure to make the directory shows up as the open failing below.
    if (!path::PathExists("./log")) ::mkdir("./log", 0777);
    std::string path = path::JoinPath("./log", file);
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0755);
    if (fd < 0) {
      int err = errno;
      std::time_t now = std::time(nullptr);
      std::tm tm{};
      localtime_r(&now, &tm);
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
      std::string line = std::string(stamp) + " " +
                         Sprintf("Failed to create file %v error %v", file, path::PathErrorText("open", path, err)) +
                         "\n";
      std::fflush(stdout);
      WriteAll(STDERR_FILENO, line);
      std::_Exit(1);
    }
  }
  {
    std::lock_guard lock(s.mu);
    s.initialised = true;
    s.fileFd = fd;
  }
  if (level.empty() || level == "info") SetLevel(Level::Info);
  else if (level == "debug") SetLevel(Level::Debug);
  else if (level == "error") SetLevel(Level::Error);
  else if (level == "trace") SetLevel(Level::Trace);
  else if (level == "warn") SetLevel(Level::Warning);
  // Any other text keeps the level as it is.
}

void SetClockForTest(std::function<std::time_t()> clock) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.clock = std::move(clock);
}

void SetSinkForTest(std::function<void(std::string_view)> sink) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.sink = std::move(sink);
}

}  // namespace kestrane::logging
