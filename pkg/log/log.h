// The process-wide levelled logger. Every line is
//   time="2006-01-02T15:04:05Z" level=info msg="text"
// made whole under one lock, to standard error until InitLog and to standard
// output (and the optional log file) after it; each of those two is queued
// (QueuedSink), so one that stalls holds the logger up at most about a second,
// and the exit not at all.
// Registered secrets never reach an output.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <streambuf>
#include <string_view>

#include "pkg/log/format.h"
#include "pkg/log/quote.h"
#include "pkg/log/sink.h"

namespace kestrane::logging {

enum class Level : int { Error = 0, Warning = 1, Info = 2, Debug = 3, Trace = 4 };

// The clock and the outputs of the logger.
struct Options {
  std::function<std::time_t()> clock;  // the time a line carries
  std::shared_ptr<Sink> early;         // every line before InitLog
  std::shared_ptr<Sink> console;       // every line after InitLog
  // Opens the log file that InitLog names (a path under "./log"), or gives the errno value.
  std::function<std::expected<std::shared_ptr<Sink>, int>(const std::string& path)> openFile;
};

// The real ones: the system clock, standard error, standard output and files
// opened for appending through a QueuedSink each (so an output that stalls
// costs lines, never the program).
Options ProcessOptions();
// Options that hand every line, before and after InitLog, to one function and
// open no file; an empty clock keeps the system clock.
Options CaptureOptions(std::function<void(std::string_view line)> lines, std::function<std::time_t()> clock = {});

// Replaces the clock and the outputs (and drops an open log file). Until the
// first call the logger runs with ProcessOptions().
void Configure(Options options);

// Sets the outputs and the level from the configuration's "log" record; ends the
// process with status 1 when the log file cannot be opened.
void InitLog(const std::string& level, const std::string& file);

// The process ends in two steps: Close (or WriteLastAndClose), then Finish.
// Both first hurry every output, so a line waiting for room on a slow one
// is dropped rather than holding the exit up.
//
// Takes no more lines, so the line logged last before it stays the last one
// of every output.
void Close();
// Writes msg (when its level is enabled) as the last line of every output
// and closes the logger in the same step, so no other thread's line can
// follow it.
void WriteLastAndClose(Level level, std::string_view msg);

// From the start of Finish: how long the outputs get for their queued lines,
// and by when the count of those they had no time for and the last line must
// be out. One write to a slow output can wait most of a second for room
// (0.7 s for 4 KiB at 6 KB/s); the count and the last line wait once, as the
// end gives up the lines not yet begun of a write in progress, and the exit
// stays under 2 s.
inline constexpr std::chrono::milliseconds kFlushLimit{250};
inline constexpr std::chrono::milliseconds kEndLimit{1750};
// After Close: gives the lines still queued until flushLimit to get out. An
// output still taking bytes then drops what is left but the last line, and
// gets the count and that line by endLimit; a stalled one gets nothing more.
// The outputs end side by side, so none uses up another's time.
void Finish(std::chrono::milliseconds flushLimit = kFlushLimit, std::chrono::milliseconds endLimit = kEndLimit);

// A stream buffer for std::cout: whole lines written to it go out as the
// console output does (standard error before InitLog, the queued
// console after it), in order with the log lines, masked like them.
std::streambuf* ConsoleStreamBuf();

// Secrets that lines must never carry: every occurrence is written as "******".
// A text exactly as written (a password, a token, a mnemonic):
void AddSecretText(std::string_view text);
// A key text: exactly, and when it is hexadecimal also in either letter case.
void AddSecretKey(std::string_view text);
// Key bytes, as hexadecimal in either letter case.
void AddSecretKeyBytes(const unsigned char* bytes, size_t n);

// A peer's text as a message quotes it: ClipPeerText after the secrets are
// masked, so a cut never leaves part of a secret behind.
std::string PeerText(std::string_view text);

bool Enabled(Level level);
void SetLevel(Level level);
Level CurrentLevel();
std::string_view LevelName(Level level);

// Writes one line with msg taken as it stands (never as a format text).
void Write(Level level, std::string_view msg);

// The line for a message at a given time; exposed for tests.
std::string FormatLine(std::time_t when, Level level, std::string_view msg);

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
