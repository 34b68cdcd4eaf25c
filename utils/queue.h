// A bounded first-in-first-out queue served by exactly one worker thread.
// Each plot space owns one: items are handled one at a time, in push order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "pkg/errors/errors.h"
#include "pkg/log/log.h"
#include "pkg/thread/thread.h"

namespace kestrane::utils {

template <class T>
class Queue {
 public:
  using Callback = std::function<void(T)>;

  // Use NewQueue. A capacity of 0 counts as 1. Dropping the Queue stops its
  // worker after the item it is handling; the worker owns the shared state.
  Queue(std::size_t capacity, Callback callBack) : state_(std::make_shared<State>()) {
    state_->capacity = capacity == 0 ? 1 : capacity;
    state_->callBack = std::move(callBack);
  }
  ~Queue() { Stop(); }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Appends the item; blocks while all places are taken. The item the worker
  // is handling does not take a place.
  void Push(T item) {
    std::unique_lock lock(state_->mu);
    state_->changed.wait(lock, [&] { return state_->exitSignal || state_->queue.size() < state_->capacity; });
    if (state_->exitSignal) return;
    state_->queue.push_back(std::move(item));
    state_->changed.notify_all();
  }

  // Asks the worker to end after the item it is handling (nothing in the miner
  // sends it: workers run until the process ends). Waiting items are dropped.
  void Stop() {
    std::lock_guard lock(state_->mu);
    state_->exitSignal = true;
    state_->changed.notify_all();
  }
  // Waits until the worker has ended (after Stop).
  void Wait() {
    std::unique_lock lock(state_->mu);
    state_->changed.wait(lock, [&] { return !state_->workerRunning; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable changed;
    std::deque<T> queue;
    std::size_t capacity = 0;
    Callback callBack;
    bool exitSignal = false;
    bool workerRunning = false;  // the wait group: true while the worker runs
  };

  template <class U>
  friend Result<std::unique_ptr<Queue<U>>> NewQueue(std::size_t capacity, typename Queue<U>::Callback callBack,
                                                    const thread::Start& start);

  // Starts the worker; the error (also logged) when no thread can be made.
  Error init(const thread::Start& start) {
    std::lock_guard lock(state_->mu);
    try {
      start([s = state_] { run(s); });
    } catch (const std::system_error& e) {
      Error err = Errorf("queue worker could not start, error %v", e.what());
      logging::LogError("%v", err);
      return err;
    }
    state_->workerRunning = true;
    return {};
  }

  static void run(const std::shared_ptr<State>& s) {
    for (;;) {
      std::unique_lock lock(s->mu);
      s->changed.wait(lock, [&] { return s->exitSignal || !s->queue.empty(); });
      if (s->exitSignal) {
        s->queue.clear();
        s->workerRunning = false;
        s->changed.notify_all();
        return;
      }
      T item = std::move(s->queue.front());
      s->queue.pop_front();
      s->changed.notify_all();  // a place is free
      lock.unlock();
      try {
        s->callBack(std::move(item));
      } catch (const std::exception& e) {
        logging::LogError("queue callback failed, error %v", e.what());
      } catch (...) {
        logging::LogError("queue callback failed");
      }
    }
  }

  std::shared_ptr<State> state_;
};

// Makes the queue and starts its worker on a thread from start; an error
// (after its line is logged) when the worker cannot start.
template <class T>
Result<std::unique_ptr<Queue<T>>> NewQueue(std::size_t capacity, typename Queue<T>::Callback callBack,
                                           const thread::Start& start = thread::StartDetached) {
  auto q = std::make_unique<Queue<T>>(capacity, std::move(callBack));
  if (Error err = q->init(start)) return std::unexpected(err);
  return q;
}

}  // namespace kestrane::utils
