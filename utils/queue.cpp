#include "utils/queue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "pkg/log/log.h"

namespace kestrane::utils {

struct Queue::State {
  std::mutex mu;
  std::condition_variable changed;
  std::deque<Item> queue;
  std::size_t capacity = 0;
  Callback callBack;
  bool exitSignal = false;
  bool workerRunning = false;  // the wait group: true while the worker runs
};

namespace {

void run(const std::shared_ptr<Queue::State>& s) {
  for (;;) {
    Queue::Item item;
    {
      std::unique_lock lock(s->mu);
      s->changed.wait(lock, [&] { return s->exitSignal || !s->queue.empty(); });
      if (s->exitSignal) {
        s->queue.clear();
        s->workerRunning = false;
        s->changed.notify_all();
        return;
      }
      item = std::move(s->queue.front());
      s->queue.pop_front();
      s->changed.notify_all();  // a place is free
    }
    try {
      s->callBack(std::move(item));
    } catch (const std::exception& e) {
      logging::LogError("queue callback failed, error %v", e.what());
    } catch (...) {
      logging::LogError("queue callback failed");
    }
  }
}

// Starts the worker unless it runs; false when the thread cannot be made.
// Called with s->mu held.
bool startWorker(const std::shared_ptr<Queue::State>& s) {
  if (s->workerRunning) return true;
  try {
    std::thread(run, s).detach();
  } catch (const std::system_error& e) {
    logging::LogError("queue worker could not start, error %v", e.what());
    return false;
  }
  s->workerRunning = true;
  return true;
}

}  // namespace

Queue::Queue(std::size_t capacity, Callback callBack) : state_(std::make_shared<State>()) {
  state_->capacity = capacity == 0 ? 1 : capacity;
  state_->callBack = std::move(callBack);
}

Queue::~Queue() { Stop(); }

void Queue::init() {
  std::lock_guard lock(state_->mu);
  startWorker(state_);
}

void Queue::Push(Item item) {
  std::unique_lock lock(state_->mu);
  if (state_->exitSignal) return;
  // A worker that could not be started is retried here; without one the item
  // would wait for ever, so it is dropped instead.
  if (!startWorker(state_)) {
    logging::LogError("queue has no worker, item dropped");
    return;
  }
  state_->changed.wait(lock, [&] {
    return state_->exitSignal || state_->queue.size() < state_->capacity;
  });
  if (state_->exitSignal) return;
  state_->queue.push_back(std::move(item));
  state_->changed.notify_all();
}

void Queue::Stop() {
  std::lock_guard lock(state_->mu);
  state_->exitSignal = true;
  state_->changed.notify_all();
}

void Queue::Wait() {
  std::unique_lock lock(state_->mu);
  state_->changed.wait(lock, [&] { return !state_->workerRunning; });
}

std::unique_ptr<Queue> NewQueue(std::size_t capacity, Queue::Callback callBack) {
  auto q = std::make_unique<Queue>(capacity, std::move(callBack));
  q->init();
  return q;
}

}  // namespace kestrane::utils
