/*
 * Tests the Queue template through NewQueue: capacity and blocking, push order, one item at a
 * time, Stop releasing blocked producers, and a worker that survives a throwing callback. Gate is
 * a callback helper that records every item and holds the worker inside its first call until Open.
 * That lets a test fill the queue while the worker is busy.
 */
#include "utils/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrane::utils {
namespace {

using namespace std::chrono_literals;

// A callback that holds the worker on its first item until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  std::vector<int> seen;

  // Each call records its item, then waits for open; once Open has run, every later call passes
  // straight through.
  void Handle(int v) {
    std::unique_lock lock(mu);
    seen.push_back(v);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void WaitEntered() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  void WaitSeen(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return seen.size() >= n; });
  }
};

TEST(QueueTest, BusyWorkerPlusCapacityThenPushBlocksAndOrderIsKept) {
  Gate gate;
  auto q = NewQueue<int>(1024, [&](int item) {
    gate.Handle(item);
    std::lock_guard lock(gate.mu);
    gate.cv.notify_all();
  }).value();
  // The worker takes item 0 and is held in the gate, so that item takes no place. Items 1 to 1,024
  // then fill every place without blocking, and 1025 is one too many.
  q->Push(0);
  gate.WaitEntered();
  for (int i = 1; i <= 1024; ++i) q->Push(i);  // all places, none blocks

  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    q->Push(1025);
    pushed = true;
  });
  // The 50 ms sleep only gives a wrongly non-blocking push time to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(pushed.load()) << "push into a full queue must block";

  gate.Open();
  producer.join();
  EXPECT_TRUE(pushed.load());
  // The 1,026 items are 0 through 1025, all checked below in push order.
  gate.WaitSeen(1026);
  // The worker may still be in the callback's tail, which touches the gate.
  q->Stop();
  q->Wait();
  std::lock_guard lock(gate.mu);
  ASSERT_EQ(gate.seen.size(), 1026u);
  for (int i = 0; i <= 1025; ++i) EXPECT_EQ(gate.seen[i], i);
}

TEST(QueueTest, ItemsAreHandledOneAtATimeFromManyProducers) {
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<int> handled{0};
  // The callback counts how many calls run at once. compare_exchange raises maxRunning to the
  // highest count seen, which must stay 1 with a single worker.
  auto q = NewQueue<int>(4, [&](int) {
    int now = ++running;
    int prev = maxRunning.load();
    while (now > prev && !maxRunning.compare_exchange_weak(prev, now)) {
    }
    std::this_thread::sleep_for(1ms);
    --running;
    ++handled;
  }).value();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) q->Push(i);
    });
  }
  for (auto& t : producers) t.join();
  while (handled.load() < 80) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(maxRunning.load(), 1);
}

TEST(QueueTest, StopEndsTheWorkerAndFreesBlockedProducers) {
  Gate gate;
  auto q = NewQueue<int>(1, [&](int item) { gate.Handle(item); }).value();
  q->Push(1);
  gate.WaitEntered();
  // With capacity 1, item 2 takes the only place, so the push of 3 blocks until Stop wakes it.
  q->Push(2);
  auto blocked = std::async(std::launch::async, [&] { q->Push(3); });
  std::this_thread::sleep_for(20ms);
  q->Stop();
  blocked.get();  // returns without the item being taken
  gate.Open();
  q->Wait();
  std::lock_guard lock(gate.mu);
  // Only item 1 was handled: once released from the gate, the worker saw the exit signal and
  // dropped item 2.
  EXPECT_EQ(gate.seen, std::vector<int>({1}));
}

TEST(QueueTest, ThrowingCallbackDoesNotEndTheWorker) {
  std::promise<int> second;
  auto q = NewQueue<int>(2, [&](int v) {
    // The worker catches and logs this exception, then goes on to item 2.
    if (v == 1) throw std::runtime_error("boom");
    second.set_value(v);
  }).value();
  q->Push(1);
  q->Push(2);
  EXPECT_EQ(second.get_future().get(), 2);
}

}  // namespace
}  // namespace kestrane::utils
