/*
 * Holds the process-wide logger in one never-freed State guarded by a mutex. Write formats a
 * masked line under that lock and hands it to the early sink before InitLog, or to the console and
 * optional file sinks after it. A second, separately locked list of the outputs lets Close,
 * WriteLastAndClose and Finish hurry and end the sinks without the main lock. The level is a lone
 * atomic, checked before any locking.
 */
#include "pkg/log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "pkg/log/redact.h"
#include "pkg/path/path.h"

namespace kestrane::logging {
namespace {

// mu guards every field here except outputs, which outputsMu guards.
struct State {
  std::mutex mu;
  bool initialised = false;  // false: the early output only
  bool closed = false;       // the process is ending: no more lines
  Options options;
  std::shared_ptr<Sink> file;
  Secrets secrets;
  // Every output, reachable without mu: the exit hurries them while a
  // logging thread may hold mu waiting for room.
  std::mutex outputsMu;
  std::vector<std::shared_ptr<Sink>> outputs;
};

// Called with s.mu held, after the outputs changed.
void KeepOutputs(State& s) {
  std::lock_guard lock(s.outputsMu);
  s.outputs.clear();
  // Null sinks are skipped. Early stays listed after InitLog, so it is ended too.
  for (const std::shared_ptr<Sink>& out : {s.file, s.options.console, s.options.early}) {
    if (out) s.outputs.push_back(out);
  }
}

std::vector<std::shared_ptr<Sink>> Outputs(State& s) {
  std::lock_guard lock(s.outputsMu);
  return s.outputs;
}

std::time_t SystemClock() { return std::time(nullptr); }

State& state() {
  // Built once on first use, under the language's rules for function statics. It starts with
  // ProcessOptions(), so logging works before any Configure.
  static State& s = *[] {
    auto* st = new State();  // lives until exit: other threads may still log
    st->options = ProcessOptions();
    KeepOutputs(*st);
    return st;
  }();
  return s;
}

// Lower values are more severe, and a line passes when its level is at most this value. Relaxed
// order is used because it guards no other data.
std::atomic<int> g_level{static_cast<int>(Level::Info)};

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

// For example, with the level at Debug (3), Info (2) passes and Trace (4) is dropped.
bool Enabled(Level level) { return static_cast<int>(level) <= g_level.load(std::memory_order_relaxed); }
void SetLevel(Level level) { g_level.store(static_cast<int>(level), std::memory_order_relaxed); }
Level CurrentLevel() { return static_cast<Level>(g_level.load(std::memory_order_relaxed)); }

std::string FormatLine(std::time_t when, Level level, std::string_view msg) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string time = stamp;
  // This is seconds east of UTC. For -18000, 18000 / 3600 = 5 and (18000 % 3600) / 60 = 0, giving
  // "-05:00".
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

namespace {

// The masked line for msg; called with the logger's lock held.
std::string MakeLine(State& s, Level level, std::string_view msg) {
  std::time_t now = s.options.clock ? s.options.clock() : SystemClock();
  if (s.secrets.Empty()) return FormatLine(now, level, msg);
  // Before quoting, and again after it in case the escapes spelled one out.
  return s.secrets.Redact(FormatLine(now, level, s.secrets.Redact(msg)));
}

// Formats and writes one line; called with the logger's lock held.
void WriteLocked(State& s, Level level, std::string_view msg) {
  const std::string line = MakeLine(s, level, msg);
  // Before InitLog only the early sink sees lines.
  if (!s.initialised) {
    if (s.options.early) s.options.early->Write(line);
    return;
  }
  if (s.options.console) s.options.console->Write(line);
  if (s.file) s.file->Write(line);
}

}  // namespace

void Write(Level level, std::string_view msg) {
  // Checked before the lock, so disabled lines never contend for it.
  if (!Enabled(level)) return;
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.closed) return;
  WriteLocked(s, level, msg);
}

namespace {

// Closes every output behind last (when not empty); called with s.mu held.
void CloseLocked(State& s, std::string_view last) {
  if (!s.initialised) {
    if (s.options.early) s.options.early->Close(last);
  } else {
    if (s.options.console) s.options.console->Close(last);
    if (s.file) s.file->Close(last);
  }
  s.closed = true;
}

void HurryOutputs(State& s) {
  for (const std::shared_ptr<Sink>& out : Outputs(s)) out->Hurry();
}

}  // namespace

void WriteLastAndClose(Level level, std::string_view msg) {
  State& s = state();
  // Hurried before taking mu, since a writer holding mu may be blocked on a full sink and would
  // keep this call waiting.
  HurryOutputs(s);
  std::lock_guard lock(s.mu);
  if (s.closed) return;
  std::string line;
  // With the level disabled, the close goes ahead with an empty last line.
  if (Enabled(level)) line = MakeLine(s, level, msg);
  CloseLocked(s, line);
}

Options ProcessOptions() {
  // The shared pointers are never freed, so every call hands out the same two sinks, and static
  // destruction never destroys them.
  static const std::shared_ptr<Sink>& console = *new std::shared_ptr<Sink>(std::make_shared<QueuedSink>(STDOUT_FILENO));
  static const std::shared_ptr<Sink>& early = *new std::shared_ptr<Sink>(std::make_shared<FdSink>(STDERR_FILENO));
  Options o;
  o.clock = SystemClock;
  o.early = early;
  o.console = console;
  o.openFile = [](const std::string& path) -> std::expected<std::shared_ptr<Sink>, int> {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0755);
    if (fd < 0) return std::unexpected(errno);
    // The descriptor stays open until the process ends, as the sink may.
    return std::make_shared<QueuedSink>(fd);
  };
  return o;
}

Options CaptureOptions(std::function<void(std::string_view line)> lines, std::function<std::time_t()> clock) {
  Options o;
  o.clock = clock ? std::move(clock) : SystemClock;
  // One sink serves as both early and console, so the function gets lines the same way before and
  // after InitLog.
  o.early = o.console = std::make_shared<FunctionSink>(std::move(lines));
  // A null sink makes InitLog keep no file output while still marking the logger initialised.
  o.openFile = [](const std::string&) -> std::expected<std::shared_ptr<Sink>, int> { return nullptr; };
  return o;
}

void Configure(Options options) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.options = std::move(options);
  // Dropping the file and resetting closed lets Configure reopen a logger after Close. initialised
  // keeps its value.
  s.file.reset();
  s.closed = false;
  KeepOutputs(s);
}

void Close() {
  State& s = state();
  HurryOutputs(s);
  std::lock_guard lock(s.mu);
  if (!s.closed) CloseLocked(s, {});
}

void Finish(std::chrono::milliseconds flushLimit, std::chrono::milliseconds endLimit) {
  // Both deadlines count from this one instant, so the end limit includes the flush time.
  const Sink::Clock::time_point start = Sink::Clock::now();
  std::vector<Sink*> outputs;
  // This copy keeps the sinks alive while End works on the raw pointers, even if Configure
  // replaces them meanwhile.
  const std::vector<std::shared_ptr<Sink>> kept = Outputs(state());
  for (const std::shared_ptr<Sink>& out : kept) outputs.push_back(out.get());
  End(outputs, start + flushLimit, start + endLimit);
}

void AddSecretText(std::string_view text) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.secrets.AddText(text);
}

void AddSecretKey(std::string_view text) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.secrets.AddKey(text);
}

namespace {

void WriteConsoleText(std::string_view text) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.closed) return;
  // The whole text is masked before it is split into lines.
  const std::string masked = s.secrets.Empty() ? std::string(text) : s.secrets.Redact(text);
  const std::shared_ptr<Sink>& out = s.initialised ? s.options.console : s.options.early;
  if (!out) return;
  // A line at a time: an output takes whole lines, and counts them.
  for (size_t start = 0; start < masked.size();) {
    // Each piece ends just after a newline or at the end of the text. For "ab\ncd", the pieces are
    // "ab\n" (end 3) and "cd" (end 5).
    const size_t end = std::min(masked.find('\n', start), masked.size() - 1) + 1;
    out->Write(std::string_view(masked).substr(start, end - start));
    start = end;
  }
}

class LineStreamBuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize n) override {
    // mu_ guards pending_ and is held while WriteConsoleText takes the logger's mu, so text from
    // different threads keeps its order.
    std::lock_guard lock(mu_);
    pending_.append(text, static_cast<size_t>(n));
    // All complete lines go out at once. Only the unended tail stays buffered, and text with no
    // newline waits here.
    const size_t end = pending_.rfind('\n');
    if (end != std::string::npos) {
      WriteConsoleText(std::string_view(pending_).substr(0, end + 1));
      pending_.erase(0, end + 1);
    }
    return n;
  }

 private:
  std::mutex mu_;
  std::string pending_;  // the start of a line not yet ended
};

}  // namespace

std::streambuf* ConsoleStreamBuf() {
  static LineStreamBuf& buf = *new LineStreamBuf();
  return &buf;
}

std::string PeerText(std::string_view text) {
  // Texts within kPeerTextLimit are not clipped, so they skip both the lock and the masking here.
  if (text.size() <= kPeerTextLimit) return std::string(text);  // the line is masked whole later
  State& s = state();
  std::lock_guard lock(s.mu);
  return ClipPeerText(s.secrets.Redact(text));
}

void AddSecretKeyBytes(const unsigned char* bytes, size_t n) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.secrets.AddKeyBytes(bytes, n);
}

void InitLog(const std::string& level, const std::string& file) {
  State& s = state();
  // openFile is copied under the lock and called outside it, so a slow open does not hold up other
  // threads' lines.
  std::function<std::expected<std::shared_ptr<Sink>, int>(const std::string&)> openFile;
  {
    std::lock_guard lock(s.mu);
    openFile = s.options.openFile;
  }
  std::shared_ptr<Sink> fileSink;
  if (!file.empty() && openFile) {
    // A failure to make the directory shows up as the open failing below.
    if (!path::PathExists("./log")) ::mkdir("./log", 0777);
    std::string path = path::JoinPath("./log", file);
    auto opened = openFile(path);
    if (!opened) {
      std::time_t now = std::time(nullptr);
      std::tm tm{};
      localtime_r(&now, &tm);
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
      std::string line = std::string(stamp) + " " +
                         Sprintf("Failed to create file %v error %v", file, path::PathErrorText("open", path, opened.error())) +
                         "\n";
      // _Exit runs no atexit handlers and flushes no streams, so stdout is flushed by hand. The
      // message goes straight to standard error, bypassing the logger.
      std::fflush(stdout);
      FdSink(STDERR_FILENO).Write(line);
      std::_Exit(1);
    }
    fileSink = std::move(*opened);
  }
  {
    std::lock_guard lock(s.mu);
    s.initialised = true;
    s.file = std::move(fileSink);
    KeepOutputs(s);
  }
  // The accepted names differ from LevelName: "warn" sets Warning, which prints as "warning".
  if (level.empty() || level == "info") SetLevel(Level::Info);
  else if (level == "debug") SetLevel(Level::Debug);
  else if (level == "error") SetLevel(Level::Error);
  else if (level == "trace") SetLevel(Level::Trace);
  else if (level == "warn") SetLevel(Level::Warning);
  // Any other text keeps the level as it is.
}

}  // namespace kestrane::logging
