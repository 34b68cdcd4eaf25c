/*
 * Sends the logger's output into an in-memory list for the life of a LogCapture, and the
 * destructor restores process outputs and the saved level. The sink lambda appends under mu_ and
 * wakes WaitFor. Readers copy lines_ under the same lock, so All, With, Count and Has each work on
 * one snapshot.
 */
#include "testing/log_capture.h"

#include <utility>

namespace kestrane::testkit {
namespace {

// Counts lines that contain text, not occurrences: a line holding text twice adds one.
int CountIn(const std::vector<std::string>& lines, std::string_view text) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

}  // namespace

LogCapture::LogCapture(logging::Level level, std::function<std::time_t()> clock) : saved_(logging::CurrentLevel()) {
  logging::SetLevel(level);
  logging::Configure(logging::CaptureOptions(
      [this](std::string_view line) {
        std::lock_guard lock(mu_);
        lines_.emplace_back(line);
        changed_.notify_all();
      },
      std::move(clock)));
}

LogCapture::~LogCapture() {
  logging::Configure(logging::ProcessOptions());
  logging::SetLevel(saved_);
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::string LogCapture::All() const {
  std::string out;
  for (const std::string& l : Lines()) out += l;
  return out;
}

std::vector<std::string> LogCapture::With(std::string_view text) const {
  std::vector<std::string> out;
  for (const std::string& l : Lines()) {
    if (l.find(text) != std::string::npos) out.push_back(l);
  }
  return out;
}

int LogCapture::WaitFor(std::string_view text, int n, std::chrono::seconds limit) const {
  std::unique_lock lock(mu_);
  // The predicate is rechecked on each notify; after a timeout the current count is still
  // returned, possibly below n.
  changed_.wait_for(lock, limit, [&] { return CountIn(lines_, text) >= n; });
  return CountIn(lines_, text);
}

void LogCapture::Clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

}  // namespace kestrane::testkit
