#include "pkg/log/sink.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kestrane::logging {
namespace {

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

void FdSink::Write(std::string_view line) { WriteAll(fd_, line); }

QueuedSink::QueuedSink(int fd, size_t maxQueuedBytes)
    : fd_(fd), maxQueuedBytes_(maxQueuedBytes), queue_(std::make_shared<Queue>()) {}

QueuedSink::~QueuedSink() {
  std::lock_guard lock(queue_->mu);
  queue_->stopped = true;
  queue_->lines.clear();
  queue_->changed.notify_all();
}

void QueuedSink::Write(std::string_view line) {
  std::lock_guard lock(queue_->mu);
  if (queue_->stopped) return;
  if (queue_->bytes + line.size() > maxQueuedBytes_) {
    ++queue_->dropped;
    return;
  }
  if (!queue_->started) {
    // Started on the first line, so a sink that is never used costs no thread.
    // Detached: the process may end while it waits on the descriptor.
    try {
      std::thread(Run, queue_, fd_).detach();
    } catch (const std::system_error&) {
      ++queue_->dropped;  // no console writer yet: the next line tries again
      return;
    }
    queue_->started = true;
  }
  queue_->lines.emplace_back(line);
  queue_->bytes += line.size();
  queue_->changed.notify_all();
}

void QueuedSink::Run(std::shared_ptr<Queue> queue, int fd) {
  std::unique_lock lock(queue->mu);
  for (;;) {
    queue->changed.wait(lock, [&] { return queue->stopped || !queue->lines.empty(); });
    if (queue->stopped) return;
    std::string line = std::move(queue->lines.front());
    queue->lines.pop_front();
    queue->writing = true;
    lock.unlock();
    WriteAll(fd, line);
    lock.lock();
    queue->bytes -= line.size();
    queue->writing = false;
    queue->changed.notify_all();
  }
}

void QueuedSink::Flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(queue_->mu);
  queue_->changed.wait_for(lock, limit, [&] { return queue_->stopped || (queue_->lines.empty() && !queue_->writing); });
}

size_t QueuedSink::Dropped() const {
  std::lock_guard lock(queue_->mu);
  return queue_->dropped;
}

}  // namespace kestrane::logging
