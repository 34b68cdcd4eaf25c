// The process-wide levelled logger. Every line is
//   time="2006-01-02T15:04:05Z" level=info msg="text"
// written whole under one lock, to standard error until InitLog and to standard
// output (and the optional log file) after it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/log/format.h"
#include "pkg/log/quote.h"

namespace kestrane::logging {

enum class Level : int { Error = 0, Warning = 1, Info = 2, Debug = 3, Trace = 4 };

// Sets the outputs and the level from the configuration's "log" record; ends the
// process with status 1 when the log file cannot be opened.
void InitLog(const std::string& level, const std::string& file);

bool Enabled(Level level);
void SetLevel(Level level);
Level CurrentLevel();
std::string_view LevelName(Level level);

// Writes one line with msg taken as it stands (never as a format text).
void Write(Level level, std::string_view msg);

// The line for a message at a given time; exposed for tests.
std::string FormatLine(std::time_t when, Level level, std::string_view msg);

// Test seam: replace the clock (nullptr restores the real one).
void SetClockForTest(std::function<std::time_t()> clock);
// Test seam: send lines to a function instead of the real outputs (nullptr restores them).
void SetSinkForTest(std::function<void(std::string_view line)> sink);

template <typename... Args>
void Logf(Level level, std::string_view format, const Args&... args) {
  if (Enabled(level)) Write(level, Sprintf(format, args...));
}
template <typename... Args>
void LogError(std::string_view format, const Args&... args) { Logf(Level::Error, format, args...); }
template <typename... Args>
void LogWarn(std::string_view format, const Args&... args) { Logf(Level::Warning, format, args...); }
template <typename... Args>
void LogInfo(std::string_view format, const Args&... args) { Logf(Level::Info, format, args...); }
template <typename... Args>
void LogDebug(std::string_view format, const Args&... args) { Logf(Level::Debug, format, args...); }
template <typename... Args>
void LogTrace(std::string_view format, const Args&... args) { Logf(Level::Trace, format, args...); }

}  // namespace kestrane::logging
