#include "pkg/log/sink.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include "pkg/log/log.h"

namespace kestrane::logging {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until poll shows room, asking again every kRoomPoll: a terminal may
// not wake a writer when room comes. False when poll fails.
bool WaitForRoom(int fd) {
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(QueuedSink::kRoomPoll.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Writes data whole unless the descriptor fails, at most piece bytes a call,
// each after WaitForRoom when piece is set; returns the bytes written and,
// when short, the error. Each call that takes bytes is reported to progress.
// A descriptor left non-blocking by whoever shares it is waited on.
template <typename OnProgress>
size_t WriteSome(int fd, std::string_view data, size_t piece, int* error, OnProgress progress) {
  size_t done = 0;
  while (done < data.size()) {
    if (piece != SIZE_MAX) WaitForRoom(fd);  // when poll fails, the write says why
    const ssize_t n = ::write(fd, data.data() + done, std::min(piece, data.size() - done));
    if (n > 0) {
      done += static_cast<size_t>(n);
      progress();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitForRoom(fd)) continue;
    *error = n < 0 ? errno : EIO;  // a write that takes nothing would spin
    break;
  }
  return done;
}

}  // namespace

void End(std::span<Sink* const> outputs, Sink::Clock::time_point flushBy, Sink::Clock::time_point endBy) {
  for (Sink* out : outputs) out->Flush(std::chrono::duration_cast<std::chrono::milliseconds>(flushBy - Clock::now()));
  for (Sink* out : outputs) out->DropBacklog();
  for (Sink* out : outputs) out->Finish(endBy);
}

void FdSink::Write(std::string_view line) {
  int error = 0;
  WriteSome(fd_, line, SIZE_MAX, &error, [] {});  // a closed output never stops the others
}

namespace {

// One queued line, or a gap: the place where lines were dropped.
struct Entry {
  std::string line;
  size_t lost = 0;     // a gap: how many lines
  bool atEnd = false;  // lost because the process ended first, not to a stall
};

}  // namespace

struct QueuedSink::Queue {
  std::mutex mu;
  std::condition_variable changed;
  std::deque<Entry> entries;
  size_t bytes = 0;       // of the queued lines and of the batch being written
  size_t dropped = 0;     // every line lost so far
  size_t failedLost = 0;  // lines a failed write lost, reported with the next batch
  int failure = 0;        // the errno of that write
  bool cut = false;       // the output ends inside a line
  bool writing = false;
  bool stopped = false;   // nothing more goes out: the sink is gone, or finished
  bool started = false;
  bool hurried = false;   // the process ends: no line waits for room
  bool closed = false;    // the last line is taken
  // When the output last took bytes, or when lines began to wait for it.
  std::atomic<Clock::rep> progressAt{0};
  // The progressAt at which the output was found stalled: until it moves,
  // every line is dropped, also one that would fit.
  Clock::rep stalledAt = -1;

  bool Busy() const { return writing || !entries.empty(); }
  void Progressed() { progressAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
  Clock::time_point StallsAt() const {
    return Clock::time_point(Clock::duration(progressAt.load(std::memory_order_relaxed))) + kStallTime;
  }
  // Counts lines as dropped at the end of the queue, where they would have been.
  void Drop(size_t n, bool atEnd) {
    dropped += n;
    if (!entries.empty() && entries.back().lost > 0 && entries.back().atEnd == atEnd) {
      entries.back().lost += n;
    } else {
      entries.push_back(Entry{{}, n, atEnd});
    }
    changed.notify_all();  // an idle writer reports them
  }
  // Takes everything queued off the queue, its log lines counted as dropped;
  // returns those lines and the ones its gaps already counted.
  size_t DropQueued() {
    size_t lost = 0;
    for (const Entry& e : entries) {
      if (e.lost > 0) {
        lost += e.lost;
        continue;
      }
      ++lost;
      ++dropped;
      bytes -= e.line.size();
    }
    entries.clear();
    return lost;
  }
  // Waits until nothing is queued or being written; false when the deadline
  // comes first or, with untilStalled, the output stalls. A wake-up is what
  // ends the wait, so one that never comes shows as a failure, not only as a
  // late return.
  bool WaitIdle(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, bool untilStalled = false) {
    while (Busy()) {
      // The writer marks progress without a wake-up: a stall is checked on the clock.
      const Clock::time_point until = untilStalled ? std::min(deadline, StallsAt()) : deadline;
      if (changed.wait_until(lock, until) == std::cv_status::timeout &&
          (Clock::now() >= deadline || (untilStalled && Clock::now() >= StallsAt()))) {
        return false;
      }
    }
    return true;
  }
  // Nothing goes out after this: what is queued is dropped and counted.
  void Stop() {
    DropQueued();
    stopped = true;
    changed.notify_all();
  }
};

namespace {

// The lines taken off the queue for one write call.
struct Batch {
  struct Piece {
    size_t end;       // offset just past it in text
    size_t lines;     // 1 for a log line, 0 for a line the sink made
    size_t reported;  // for a gap line: the lost lines it reports
  };
  std::string text;
  std::vector<Piece> pieces;
  size_t queuedBytes = 0;  // of the log lines, as the queue counted them
};

std::string GapLine(size_t lost, std::string_view why) {
  return FormatLine(std::time(nullptr), Level::Warning, Sprintf("%v log lines were dropped: %v", lost, why));
}

// Takes the queued lines that fit in kMaxWriteBytes, or the first alone
// when it is longer, after what must come first: the end of a cut line and
// the report of lines a failed write lost. Called with the queue's lock held.
void TakeBatch(QueuedSink::Queue& q, Batch& b) {
  b.text.clear();
  b.pieces.clear();
  b.queuedBytes = 0;
  if (q.cut) {
    b.text += '\n';
    b.pieces.push_back({b.text.size(), 0, 0});
  }
  if (q.failedLost > 0) {
    b.text += GapLine(q.failedLost, Sprintf("writing them failed: %v", std::strerror(q.failure)));
    b.pieces.push_back({b.text.size(), 0, q.failedLost});
    q.failedLost = 0;
  }
  std::string gap;
  while (!q.entries.empty()) {
    const Entry& e = q.entries.front();
    if (e.lost > 0) gap = GapLine(e.lost, e.atEnd ? "the program ended before they were written" : "the output took nothing for 1 s");
    const std::string& line = e.lost > 0 ? gap : e.line;
    if (!b.pieces.empty() && b.text.size() + line.size() > QueuedSink::kMaxWriteBytes) break;
    b.text += line;
    b.pieces.push_back({b.text.size(), e.lost > 0 ? 0u : 1u, e.lost});
    if (e.lost == 0) b.queuedBytes += line.size();
    q.entries.pop_front();
  }
  q.writing = true;
}

// Accounts for a batch of which done bytes reached the output, error being
// the cause when not all did. Called with the queue's lock held.
void Settle(QueuedSink::Queue& q, const Batch& b, size_t done, int error) {
  q.bytes -= b.queuedBytes;
  q.writing = false;
  if (done > 0) q.cut = true;
  size_t lost = 0;
  for (const Batch::Piece& p : b.pieces) {
    if (p.end == done) q.cut = false;
    if (p.end <= done) continue;
    lost += p.lines;
    q.failedLost += p.reported;  // its lines are still to be reported
  }
  if (done < b.text.size()) {
    q.failure = error;
    q.failedLost += lost;
    q.dropped += lost;
  }
  q.changed.notify_all();
}

// Takes the next batch, writes it and accounts for it. The writer thread lets
// the lock go for the write; a logging thread writing for itself keeps it, so
// that two such lines never mix.
void WriteNextBatch(QueuedSink::Queue& q, std::unique_lock<std::mutex>& lock, int fd, size_t piece, Batch& b,
                    bool letGo) {
  TakeBatch(q, b);
  if (letGo) lock.unlock();
  int error = 0;
  const size_t done = WriteSome(fd, b.text, piece, &error, [&] { q.Progressed(); });
  if (letGo) lock.lock();
  Settle(q, b, done, error);
  if (b.text.capacity() > 2 * QueuedSink::kMaxWriteBytes) std::string().swap(b.text);  // after a very long line
}

// The writer thread: one batch after another, until the sink goes.
void RunWriter(const std::shared_ptr<QueuedSink::Queue>& queue, int fd, size_t piece) {
  Batch b;
  std::unique_lock lock(queue->mu);
  for (;;) {
    queue->changed.wait(lock, [&] { return queue->stopped || !queue->entries.empty(); });
    if (queue->stopped) return;
    WriteNextBatch(*queue, lock, fd, piece, b, true);
  }
}

}  // namespace

QueuedSink::QueuedSink(int fd, size_t maxQueuedBytes, thread::Start startThread)
    : fd_(fd),
      writeBytes_(::isatty(fd) ? kTerminalWriteBytes : SIZE_MAX),
      maxQueuedBytes_(maxQueuedBytes),
      startThread_(std::move(startThread)),
      queue_(std::make_shared<Queue>()) {}

QueuedSink::~QueuedSink() {
  std::lock_guard lock(queue_->mu);
  queue_->stopped = true;
  queue_->entries.clear();
  queue_->changed.notify_all();
}

void QueuedSink::Write(std::string_view line) { Take(line, false); }

void QueuedSink::Close(std::string_view last) { Take(last, true); }

void QueuedSink::Take(std::string_view line, bool last) {
  Queue& q = *queue_;
  std::unique_lock lock(q.mu);
  if (q.stopped || q.closed) return;
  if (last) q.closed = true;
  if (line.empty()) return;
  if (!q.started) {
    // Started on the first line, so a sink that is never used costs no thread;
    // tried again on every line while it cannot start.
    try {
      startThread_([queue = queue_, fd = fd_, piece = writeBytes_] { RunWriter(queue, fd, piece); });
      q.started = true;
    } catch (const std::system_error&) {
      // No writer: this thread writes the line itself, as a plain output would.
      q.entries.push_back(Entry{std::string(line)});
      q.bytes += line.size();
      Batch b;
      while (!q.entries.empty()) WriteNextBatch(q, lock, fd_, writeBytes_, b, false);
      return;
    }
  }
  if (!q.Busy()) q.Progressed();  // the stall clock starts when lines begin to wait
  // Room: the line fits, or nothing else waits (a line longer than the whole
  // queue). The last line takes none: it is one line, and nothing follows it.
  while (!last && (q.stalledAt == q.progressAt.load(std::memory_order_relaxed) ||
                   (q.bytes > 0 && q.bytes + line.size() > maxQueuedBytes_))) {
    const Clock::time_point stallsAt = q.StallsAt();
    if (q.hurried || Clock::now() >= stallsAt) {
      if (!q.hurried) q.stalledAt = q.progressAt.load(std::memory_order_relaxed);
      q.Drop(1, q.hurried);
      return;
    }
    q.changed.wait_until(lock, stallsAt);
    if (q.stopped || q.closed) return;
  }
  q.entries.push_back(Entry{std::string(line)});
  q.bytes += line.size();
  q.changed.notify_all();
}

bool QueuedSink::Flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(queue_->mu);
  return queue_->WaitIdle(lock, Clock::now() + limit);
}

void QueuedSink::Hurry() {
  std::lock_guard lock(queue_->mu);
  queue_->hurried = true;
  queue_->changed.notify_all();
}

void QueuedSink::DropBacklog() {
  Queue& q = *queue_;
  std::lock_guard lock(q.mu);
  q.closed = true;
  if (q.stopped || !q.Busy()) return;
  if (Clock::now() >= q.StallsAt()) return q.Stop();  // stalled: it gets nothing more
  Entry last;
  if (!q.entries.empty() && q.entries.back().lost == 0) {
    last = std::move(q.entries.back());
    q.entries.pop_back();
  }
  if (const size_t lost = q.DropQueued(); lost > 0) q.entries.push_back(Entry{{}, lost, true});
  if (!last.line.empty()) q.entries.push_back(std::move(last));
  q.changed.notify_all();
}

void QueuedSink::Finish(Clock::time_point endBy) {
  Queue& q = *queue_;
  std::unique_lock lock(q.mu);
  q.closed = true;
  if (!q.stopped) q.WaitIdle(lock, endBy, true);
  q.Stop();  // the process ends
}

size_t QueuedSink::Dropped() const {
  std::lock_guard lock(queue_->mu);
  return queue_->dropped;
}

}  // namespace kestrane::logging
