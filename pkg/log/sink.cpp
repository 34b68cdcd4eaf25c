#include "pkg/log/sink.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "pkg/log/log.h"

namespace kestrane::logging {
namespace {

using Clock = std::chrono::steady_clock;

// Makes the writer's write call return when it has waited a while (see
// QueuedSink). Ignored unless a handler is set, and sent by the kernel only
// to the owner of a socket with urgent data, which this program never asks for.
constexpr int kNudgeSignal = SIGURG;

void OnNudge(int) {}

// Sets the handler once, without SA_RESTART so that a waiting write returns,
// and lets the calling thread take the signal; false when another handler
// was set before, which is left alone.
bool TakeNudges() {
  static const bool handled = [] {
    struct sigaction old{};
    if (::sigaction(kNudgeSignal, nullptr, &old) != 0) return false;
    if ((old.sa_flags & SA_SIGINFO) != 0 || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN)) return false;
    struct sigaction sa{};
    sa.sa_handler = OnNudge;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(kNudgeSignal, &sa, nullptr) == 0;
  }();
  if (!handled) return false;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, kNudgeSignal);
  return ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr) == 0;
}

// The request that reads how many bytes the reader has yet to take, where
// the kind of output tells it: a pipe's count is seen from its writing end,
// a socket's and a serial terminal's are the sender's (a pseudo-terminal
// says 0). 0: none.
unsigned long UnreadRequest(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return 0;
  if (S_ISFIFO(st.st_mode)) return FIONREAD;
  if (S_ISSOCK(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(fd))) return TIOCOUTQ;
  return 0;
}

// One write call: the bytes it took; 0 when it took none and is worth trying
// again (interrupted, or on a descriptor left non-blocking by whoever shares
// it, after a poll of at most kRoomPoll, room shown or not: a socket shows
// room late); -errno when the output failed.
ssize_t WriteOnce(int fd, std::string_view data) {
  const ssize_t n = ::write(fd, data.data(), data.size());
  if (n > 0) return n;
  if (n == 0) return -EIO;  // a write that takes nothing would spin
  const int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK) {
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(QueuedSink::kRoomPoll.count()));
    return 0;
  }
  return e == EINTR ? 0 : -e;
}

}  // namespace

void End(std::span<Sink* const> outputs, Sink::Clock::time_point flushBy, Sink::Clock::time_point endBy) {
  for (Sink* out : outputs) out->Flush(std::chrono::duration_cast<std::chrono::milliseconds>(flushBy - Clock::now()));
  for (Sink* out : outputs) out->DropBacklog();
  for (Sink* out : outputs) out->Finish(endBy);
}

void FdSink::Write(std::string_view line) {
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = WriteOnce(fd_, line.substr(done));
    if (n < 0) return;  // a closed output never stops the others
    done += static_cast<size_t>(n);
  }
}

namespace {

// One queued line, or a gap: the place where lines were dropped.
struct Entry {
  std::string line;
  size_t lost = 0;     // a gap: how many lines
  bool atEnd = false;  // lost because the process ended first, not to a stall
  bool last = false;   // the last line of all
};

}  // namespace

struct QueuedSink::Queue {
  explicit Queue(int out) : fd(out), unreadRequest(UnreadRequest(out)) {}

  const int fd;
  const unsigned long unreadRequest;
  std::mutex mu;
  std::condition_variable changed;
  std::deque<Entry> entries;
  size_t bytes = 0;       // of the queued lines and of the batch being written
  size_t dropped = 0;     // every line lost so far
  size_t failedLost = 0;  // lines a failed write lost, reported with the next batch
  int failure = 0;        // the errno of that write
  bool cut = false;       // the output ends inside a line
  bool writing = false;
  bool lastInBatch = false;  // the batch being written ends with the last line
  bool stopped = false;   // nothing more goes out: the sink is gone, or finished
  bool started = false;
  bool hurried = false;   // the process ends: no line waits for room
  bool closed = false;    // the last line is taken
  // The writer thread, once it takes nudges; alive while writing is set.
  std::optional<pthread_t> writer;
  // When the write call under way began; 0 between calls.
  std::atomic<Clock::rep> callSince{0};
  // Set by the end while a batch is being written: once a call comes back
  // short at a line's end, the writer gives up the lines not yet begun, so
  // that the count and the last line wait for room once, not twice (a pipe
  // makes room a page at a time).
  std::atomic<bool> giveUp{false};
  int unread = -1;  // the bytes the reader had yet to take when last asked
  Clock::time_point lookedAt;
  // When the output last took bytes, or when lines began to wait for it.
  std::atomic<Clock::rep> progressAt{0};
  // The progressAt at which the output was found stalled: until it moves,
  // every line is dropped, also one that would fit.
  Clock::rep stalledAt = -1;

  bool Busy() const { return writing || !entries.empty(); }
  void Progressed() { progressAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
  Clock::time_point ProgressAt() const { return Clock::time_point(Clock::duration(progressAt.load(std::memory_order_relaxed))); }
  Clock::time_point StallsAt() const { return ProgressAt() + kStallTime; }
  bool FoundStalled() const { return stalledAt == progressAt.load(std::memory_order_relaxed); }
  // Makes the writer's call return, with what got in so far.
  void Nudge() {
    if (writing && writer) ::pthread_kill(*writer, kNudgeSignal);
  }
  // Sees what the output took while the writer waits: asks how much the
  // reader has yet to take, and nudges a call that has waited half the
  // stall time, or kRoomPoll once the process ends. A waiting call shows
  // nothing until it returns, and the kernel wakes it late: a unix socket
  // once three quarters of its buffer is read, a terminal once the reader
  // has emptied it. A nudged call on a terminal may return inside a line,
  // where another process writing there can land, so it is nudged no
  // sooner than that. Called as a wait goes on.
  void Look() {
    const Clock::time_point now = Clock::now();
    lookedAt = now;
    if (unreadRequest != 0) {
      int n = 0;
      if (::ioctl(fd, unreadRequest, &n) == 0) {
        if (unread >= 0 && n < unread) Progressed();
        unread = n;
      }
    }
    const Clock::rep since = callSince.load(std::memory_order_relaxed);
    if (since != 0 && now - Clock::time_point(Clock::duration(since)) >= (hurried ? kRoomPoll : kStallTime / 2)) Nudge();
  }
  // Whether the output has taken nothing for kStallTime, seen afresh: the
  // clock alone lags behind a reader that has just taken bytes until the
  // writer's call returns, so a waiting call is made to return, twice: a
  // call that had taken nothing yet comes back empty, and the one after it
  // shows what fits now. Waits at most 2 kRoomPoll, and not past deadline.
  bool Stalled(std::unique_lock<std::mutex>& lock, Clock::time_point deadline = Clock::time_point::max()) {
    if (Clock::now() < StallsAt()) return false;
    Look();
    for (int round = 0; round < 2 && writing && writer && Clock::now() >= StallsAt(); ++round) {
      Nudge();
      changed.wait_until(lock, std::min(deadline, Clock::now() + kRoomPoll), [&] { return Clock::now() < StallsAt(); });
    }
    return Clock::now() >= StallsAt();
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
  // comes first or, with untilStalled, the output stalls.
  bool WaitIdle(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, bool untilStalled = false) {
    while (Busy()) {
      if (changed.wait_until(lock, std::min(deadline, Clock::now() + kRoomPoll)) == std::cv_status::no_timeout) continue;
      if (Clock::now() >= deadline) return !Busy();
      Look();
      if (untilStalled && Stalled(lock, deadline)) return false;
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
  q.lastInBatch = false;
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
    q.lastInBatch = e.last;
    q.entries.pop_front();
  }
  q.writing = true;
}

// Whether done bytes of the batch end at a line's end.
bool AtLineEnd(const Batch& b, size_t done) {
  return done == 0 || std::any_of(b.pieces.begin(), b.pieces.end(), [&](const Batch::Piece& p) { return p.end == done; });
}

// Writes the batch whole, unless the output fails (*error) or the end gives
// its lines up; returns the bytes written. Each call that takes bytes counts
// as progress.
size_t WriteBatch(QueuedSink::Queue& q, const Batch& b, int* error) {
  const std::string_view text = b.text;
  size_t done = 0;
  while (done < text.size()) {
    q.callSince.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    const ssize_t n = WriteOnce(q.fd, text.substr(done));
    q.callSince.store(0, std::memory_order_relaxed);
    if (n < 0) {
      *error = static_cast<int>(-n);
      break;
    }
    if (n > 0) {
      done += static_cast<size_t>(n);
      q.Progressed();
    }
    if (done < text.size() && q.giveUp.load() && AtLineEnd(b, done)) break;
  }
  return done;
}

// Accounts for a batch of which done bytes reached the output, error being
// the cause when not all did, or none when the end gave the rest up. Called
// with the queue's lock held.
void Settle(QueuedSink::Queue& q, const Batch& b, size_t done, int error) {
  q.bytes -= b.queuedBytes;
  q.writing = false;
  q.giveUp = false;
  if (done > 0) q.cut = true;
  size_t lost = 0, reported = 0;
  for (const Batch::Piece& p : b.pieces) {
    if (p.end == done) q.cut = false;
    if (p.end <= done) continue;
    lost += p.lines;
    reported += p.reported;  // its lines are still to be reported
  }
  if (done < b.text.size()) {
    q.dropped += lost;
    if (error != 0) {
      q.failure = error;
      q.failedLost += lost + reported;
    } else if (!q.entries.empty() && q.entries.front().lost > 0 && q.entries.front().atEnd) {
      q.entries.front().lost += lost + reported;  // ahead of the lines the end dropped
    } else {
      q.entries.push_front(Entry{{}, lost + reported, true});
    }
  }
  q.changed.notify_all();
}

// Takes the next batch, writes it and accounts for it. The writer thread lets
// the lock go for the write; a logging thread writing for itself keeps it, so
// that two such lines never mix.
void WriteNextBatch(QueuedSink::Queue& q, std::unique_lock<std::mutex>& lock, Batch& b, bool letGo) {
  TakeBatch(q, b);
  if (letGo) lock.unlock();
  int error = 0;
  const size_t done = WriteBatch(q, b, &error);
  if (letGo) lock.lock();
  Settle(q, b, done, error);
  if (b.text.capacity() > 2 * QueuedSink::kMaxWriteBytes) std::string().swap(b.text);  // after a very long line
}

// The writer thread: one batch after another, until the sink goes.
void RunWriter(const std::shared_ptr<QueuedSink::Queue>& queue) {
  Batch b;
  std::unique_lock lock(queue->mu);
  if (TakeNudges()) queue->writer = ::pthread_self();
  for (;;) {
    queue->changed.wait(lock, [&] { return queue->stopped || !queue->entries.empty(); });
    if (queue->stopped) return;
    WriteNextBatch(*queue, lock, b, true);
  }
}

}  // namespace

QueuedSink::QueuedSink(int fd, size_t maxQueuedBytes, thread::Start startThread)
    : maxQueuedBytes_(maxQueuedBytes), startThread_(std::move(startThread)), queue_(std::make_shared<Queue>(fd)) {}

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
      startThread_([queue = queue_] { RunWriter(queue); });
      q.started = true;
    } catch (const std::system_error&) {
      // No writer: this thread writes the line itself, as a plain output would.
      q.entries.push_back(Entry{std::string(line)});
      q.bytes += line.size();
      Batch b;
      while (!q.entries.empty()) WriteNextBatch(q, lock, b, false);
      return;
    }
  }
  if (!q.Busy()) q.Progressed();  // the stall clock starts when lines begin to wait
  // Room: the line fits, or nothing else waits (a line longer than the whole
  // queue). The last line takes none: it is one line, and nothing follows it.
  while (!last && (q.FoundStalled() || (q.bytes > 0 && q.bytes + line.size() > maxQueuedBytes_))) {
    if (q.hurried) return q.Drop(1, true);
    if (q.FoundStalled()) {
      // Looked at now and then, to see it take bytes again.
      if (Clock::now() - q.lookedAt >= kRoomPoll) q.Look();
      if (q.FoundStalled()) return q.Drop(1, false);
      continue;
    }
    const Clock::time_point stallsAt = q.StallsAt();
    if (Clock::now() >= stallsAt) {
      if (q.Stalled(lock) && !q.hurried) {
        q.stalledAt = q.progressAt.load(std::memory_order_relaxed);
        return q.Drop(1, false);
      }
    } else if (q.changed.wait_until(lock, std::min(stallsAt, Clock::now() + kRoomPoll)) == std::cv_status::timeout) {
      q.Look();
    }
    if (q.stopped || q.closed) return;
  }
  q.entries.push_back(Entry{std::string(line), 0, false, last});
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
  std::unique_lock lock(q.mu);
  q.closed = true;
  if (q.stopped || !q.Busy()) return;
  if (q.Stalled(lock)) return q.Stop();  // it gets nothing more
  Entry last;
  if (!q.entries.empty() && q.entries.back().lost == 0) {
    last = std::move(q.entries.back());
    q.entries.pop_back();
  }
  if (const size_t lost = q.DropQueued(); lost > 0) q.entries.push_back(Entry{{}, lost, true});
  if (!last.line.empty()) q.entries.push_back(std::move(last));
  // The batch being written gives up its lines not yet begun, where the
  // output took bytes just now and the batch does not carry the last line.
  // One that has taken nothing for a while keeps its write in progress, and
  // gets nothing more once found stalled.
  if (q.writing && q.writer && !q.lastInBatch && Clock::now() < q.ProgressAt() + 2 * kRoomPoll) {
    q.giveUp = true;
    q.Nudge();
  }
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
