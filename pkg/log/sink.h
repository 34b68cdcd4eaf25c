// The outputs of the logger: each takes whole lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kestrane::logging {

class Sink {
 public:
  virtual ~Sink() = default;
  // Takes one whole line; called under the logger's lock, so it must not wait
  // on anything outside the process for long.
  virtual void Write(std::string_view line) = 0;
  // Gives queued lines up to `limit` to reach their output, before the process ends.
  virtual void Flush(std::chrono::milliseconds /*limit*/) {}
};

// Writes every line whole to a descriptor it does not own, waiting as the
// descriptor does (standard error before logging is set up).
class FdSink : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(std::string_view line) override;

 private:
  int fd_;
};

// Calls a function with every line (tests, captures).
class FunctionSink : public Sink {
 public:
  explicit FunctionSink(std::function<void(std::string_view)> f) : f_(std::move(f)) {}
  void Write(std::string_view line) override { f_(line); }

 private:
  std::function<void(std::string_view)> f_;
};

// The console and the log file: lines are queued and written by a thread of
// their own, so an output that stops taking them (a paused pager, a full pipe,
// a FIFO nobody reads, a hung mount) never holds up the logger. While the
// queue is full, new lines are dropped and counted. The descriptor's flags are
// left alone: it may be shared with other processes.
class QueuedSink : public Sink {
 public:
  static constexpr size_t kMaxQueuedBytes = 1 << 20;

  explicit QueuedSink(int fd, size_t maxQueuedBytes = kMaxQueuedBytes);
  // Stops taking lines; a write in progress ends on its own.
  ~QueuedSink() override;
  QueuedSink(const QueuedSink&) = delete;
  QueuedSink& operator=(const QueuedSink&) = delete;

  void Write(std::string_view line) override;
  // Waits until every queued line is written, or the limit passes.
  void Flush(std::chrono::milliseconds limit) override;
  // Lines dropped so far because the queue was full.
  size_t Dropped() const;

 private:
  struct Queue {
    std::mutex mu;
    std::condition_variable changed;
    std::deque<std::string> lines;
    size_t bytes = 0;
    size_t dropped = 0;
    bool writing = false;
    bool stopped = false;
    bool started = false;
  };
  static void Run(std::shared_ptr<Queue> queue, int fd);

  int fd_;
  size_t maxQueuedBytes_;
  // Shared with the writer thread, which may outlive this object while a
  // write still waits on the descriptor.
  std::shared_ptr<Queue> queue_;
};

}  // namespace kestrane::logging
