// The outputs of the logger: each takes whole lines.
#pragma once

#include <chrono>
#include <climits>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "pkg/thread/thread.h"

namespace kestrane::logging {

class Sink {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Sink() = default;
  // Takes one whole line; called under the logger's lock, so it must not wait
  // on anything outside the process for long (a QueuedSink waits about
  // kStallTime per stall, and not at all once hurried).
  virtual void Write(std::string_view line) = 0;
  // Waits until the lines taken so far reach the output, or the limit passes;
  // false when they did not all get there in time.
  virtual bool Flush(std::chrono::milliseconds /*limit*/) { return true; }

  // The process ends in steps: Hurry and Close on every output, then, for
  // all of them side by side, Flush to a first limit, DropBacklog, and
  // Finish by a second one.
  // A line waiting for room stops waiting and is dropped, as is every later
  // line that finds none, so the exit never waits on a slow output for the
  // logger's lock. Called without that lock.
  virtual void Hurry() {}
  // Takes last (when not empty) whatever the room, and no line after it.
  virtual void Close(std::string_view last) {
    if (!last.empty()) Write(last);
  }
  // When lines still wait and the output is still taking bytes, drops all
  // but the last line, counted, so the count and the last line go next; a
  // stalled output gets nothing more.
  virtual void DropBacklog() {}
  // Waits until what is queued is out, the output stalls, or endBy; nothing
  // goes out after it.
  virtual void Finish(Clock::time_point /*endBy*/) {}
};

// The last steps of the end for the outputs, after Hurry and Close: they end
// side by side, each output's lines going out while another is waited for,
// so the limits are shared, not used up in turn.
void End(std::span<Sink* const> outputs, Sink::Clock::time_point flushBy, Sink::Clock::time_point endBy);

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
// their own, so a slow output never makes the logger wait per line, and one
// that stops (a paused pager, a FIFO nobody reads, a hung mount) costs lines,
// never the program.
//  - Waits: a line that finds the queue full waits for room, so an output
//    that keeps taking lines, however slowly, loses none.
//  - Drops: that wait lasts until the output has taken nothing for
//    kStallTime while lines wait for it, seen afresh (below). The output then
//    counts as stalled: every line is dropped at once and counted, until it
//    takes something again.
//  - Progress: an output works while it takes bytes, whatever kind it is.
//    A write call that waits shows nothing until it returns, and the kernel
//    wakes it late (a unix socket once three quarters of its buffer is
//    read, a terminal once its reader has emptied it). So whoever waits on
//    the output asks every kRoomPoll how much the reader has yet to take (a
//    pipe's count goes down before a page frees), and makes a call that has
//    waited that long return with what got in, so that it asks again: a
//    terminal then takes what fits at once. That takes SIGURG, sent to the
//    writer thread alone, with a handler that does nothing, set unless the
//    program has one of its own.
//  - Reports: where lines were lost (dropped, or to a failed write), the
//    output gets one warning line of its own, "N log lines were dropped:
//    <why>", once it takes lines again; the lines queued before the loss come
//    before it. A line cut by a failed write counts as lost, and the next line
//    starts on a line of its own.
//  - Whole lines: every write call carries whole lines only, at most
//    kMaxWriteBytes (PIPE_BUF) unless one line alone is longer, and waits
//    on the shared descriptor as it is. A pipe takes such a call all or
//    nothing, and a terminal keeps one from other writers while it waits
//    within it, so neither the process ending, a stall nor another process
//    writing there splits a line; only a call made to return after waiting
//    kRoomPoll on a terminal may leave part of a line to the next call.
//  - The end: see Sink. A working output gets the count of the lines the
//    exit had no time for, then the last line.
// When no writer thread can be started, each line is written at once by the
// logging thread. The descriptor's flags are left alone: it may be shared
// with other processes.
class QueuedSink : public Sink {
 public:
  static constexpr size_t kMaxQueuedBytes = 1 << 20;
  static constexpr std::chrono::milliseconds kStallTime{1000};
  static constexpr size_t kMaxWriteBytes = PIPE_BUF;
  // How often a wait on the output looks for progress.
  static constexpr std::chrono::milliseconds kRoomPoll{100};

  explicit QueuedSink(int fd, size_t maxQueuedBytes = kMaxQueuedBytes,
                      thread::Start startThread = thread::StartDetached);
  // Stops taking lines; a write in progress ends on its own.
  ~QueuedSink() override;
  QueuedSink(const QueuedSink&) = delete;
  QueuedSink& operator=(const QueuedSink&) = delete;

  void Write(std::string_view line) override;
  // Waits until every queued line is written, the one being written
  // included, or the limit passes (false).
  bool Flush(std::chrono::milliseconds limit) override;
  void Hurry() override;
  void Close(std::string_view last) override;
  void DropBacklog() override;
  void Finish(Clock::time_point endBy) override;
  // Lines lost so far: dropped while the output stalled or at the end, or
  // lost to failed writes.
  size_t Dropped() const;

  struct Queue;

 private:
  // Queues a line, or writes it at once when no writer thread starts; last
  // closes the sink behind it.
  void Take(std::string_view line, bool last);

  size_t maxQueuedBytes_;
  thread::Start startThread_;
  // Shared with the writer thread, which may outlive this object while a
  // write still waits on the descriptor.
  std::shared_ptr<Queue> queue_;
};

}  // namespace kestrane::logging
