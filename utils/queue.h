// A bounded first-in-first-out queue served by exactly one worker thread.
// Each plot space owns one: items are handled one at a time, in push order.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <memory>

namespace kestrane::utils {

class Queue {
 public:
  using Item = std::any;
  using Callback = std::function<void(Item)>;

  // Use NewQueue. A capacity of 0 counts as 1. Dropping the Queue stops its
  // worker after the item it is handling; the worker owns the shared state.
  Queue(std::size_t capacity, Callback callBack);
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Appends the item; blocks while all places are taken. The item the worker
  // is handling does not take a place.
  void Push(Item item);

  // Asks the worker to end after the item it is handling (nothing in the miner
  // sends it: workers run until the process ends). Waiting items are dropped.
  void Stop();
  // Waits until the worker has ended (after Stop).
  void Wait();

  struct State;

 private:
  friend std::unique_ptr<Queue> NewQueue(std::size_t capacity, Callback callBack);
  void init();
  std::shared_ptr<State> state_;
};

// Makes the queue and starts its worker.
std::unique_ptr<Queue> NewQueue(std::size_t capacity, Queue::Callback callBack);

}  // namespace kestrane::utils
