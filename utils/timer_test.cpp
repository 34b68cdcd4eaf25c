/*
 * Tests StartTime's timing and stopping with short real intervals. One test records when each call
 * starts and ends; the other counts calls made after Stop.
 */
#include "utils/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrane::utils {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(TimerTest, WaitsTheIntervalAfterEachCallAndNeverOverlaps) {
  std::mutex mu;
  std::vector<Clock::time_point> starts, ends;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  const auto begin = Clock::now();
  StopSignal stop = StartTime(
      [&] {
        // inside counts calls in progress, so a value above 1 means two calls overlapped.
        if (++inside > 1) overlapped = true;
        {
          std::lock_guard lock(mu);
          starts.push_back(Clock::now());
        }
        // Each call lasts 30 ms, longer than the 20 ms interval, so a timer that counted from call
        // starts would overlap calls.
        std::this_thread::sleep_for(30ms);
        {
          std::lock_guard lock(mu);
          ends.push_back(Clock::now());
        }
        --inside;
      },
      20).value();
  for (;;) {
    std::this_thread::sleep_for(5ms);
    std::lock_guard lock(mu);
    if (ends.size() >= 4) break;
  }
  stop.Stop();
  std::lock_guard lock(mu);
  EXPECT_FALSE(overlapped.load());
  // The first call comes one interval after the start, each later one an
  // interval after the previous call ended.
  EXPECT_GE(starts[0] - begin, 20ms);
  // Each start is measured from the previous end: a call ending at 80 ms lets the next start no
  // earlier than 100 ms.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_GE(starts[i] - ends[i - 1], 20ms);
}

TEST(TimerTest, StopEndsTheCalls) {
  std::atomic<int> calls{0};
  StopSignal stop = StartTime([&] { ++calls; }, 1).value();
  while (calls.load() < 3) std::this_thread::sleep_for(1ms);
  stop.Stop();
  // The count is read 10 ms after Stop and must stay unchanged for a further 30 ms, which is about
  // thirty one-millisecond intervals.
  std::this_thread::sleep_for(10ms);  // a call in progress may still finish
  int after = calls.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), after);
}

}  // namespace
}  // namespace kestrane::utils
