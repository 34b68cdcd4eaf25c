#include "utils/input.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace kestrane::utils {

LineReader::LineReader(int fd, std::FILE* errors) : fd_(fd), errors_(errors), buf_(kMaxLine) {}

bool LineReader::fill() {
  if (eof_) return false;
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    // Reading again would fail again: stop here, as at the end of input.
    error_ = std::strerror(errno);
    failed_ = eof_ = true;
    return false;
  }
}

InputLine LineReader::ReadLine() {
  InputLine out;
  std::size_t scanned = 0;  // bytes after start_ known to hold no line feed
  for (;;) {
    const char* nl = static_cast<const char*>(
        std::memchr(buf_.data() + start_ + scanned, '\n', end_ - start_ - scanned));
    if (nl != nullptr) {
      std::size_t lineEnd = static_cast<std::size_t>(nl - buf_.data());
      out.line.assign(buf_.data() + start_, lineEnd - start_);
      start_ = lineEnd + 1;
      break;
    }
    scanned = end_ - start_;
    if (end_ - start_ == buf_.size()) {
      // The buffer is full without a line feed: the line does not fit. Skip
      // the rest of it so the next call starts on the next line.
      start_ = end_ = 0;
      for (;;) {
        if (!fill()) break;
        const char* skipNl = static_cast<const char*>(std::memchr(buf_.data(), '\n', end_));
        if (skipNl != nullptr) {
          start_ = static_cast<std::size_t>(skipNl - buf_.data()) + 1;
          break;
        }
        start_ = end_ = 0;
      }
      if (error_.empty()) error_ = "line too long (over 65536 bytes)";
    } else if (fill()) {
      continue;
    }
    if (!error_.empty()) {
      std::fprintf(errors_, "error: %s\n", error_.c_str());
      std::fflush(errors_);
      error_.clear();
      out.readError = true;
      out.failed = failed_;
      return out;
    }
    // End of input: a last line without a line feed is returned whole.
    if (end_ == start_) {
      out.failed = failed_;
      return out;
    }
    out.line.assign(buf_.data() + start_, end_ - start_);
    start_ = end_;
    break;
  }
  if (!out.line.empty() && out.line.back() == '\r') out.line.pop_back();
  out.ok = true;
  return out;
}

void LineReader::WipeConsumed() {
  explicit_bzero(buf_.data(), start_);
  explicit_bzero(buf_.data() + end_, buf_.size() - end_);
}

namespace {
std::mutex& inputMutex() {
  static std::mutex& mu = *new std::mutex;
  return mu;
}
LineReader& inputReader() {
  static LineReader& reader = *new LineReader(STDIN_FILENO, stderr);
  return reader;
}
}  // namespace

InputLine GetInput() {
  std::lock_guard lock(inputMutex());
  return inputReader().ReadLine();
}

void WipeInput() {
  std::lock_guard lock(inputMutex());
  inputReader().WipeConsumed();
}

}  // namespace kestrane::utils
