/*
 * Runs the periodic caller. StartTime builds a loop that shares a StopSignal::State with the
 * StopSignal it returns, and Stop sets that state's flag. The loop waits on the condition variable
 * for up to the interval, returns as soon as stop is set, and otherwise calls fn outside the lock.
 */
#include "utils/timer.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "pkg/log/log.h"

namespace kestrane::utils {

struct StopSignal::State {
  std::mutex mu;
  std::condition_variable stopped;
  bool stop = false;
};

void StopSignal::Stop() const {
  std::lock_guard lock(state_->mu);
  state_->stop = true;
  state_->stopped.notify_all();
}

Result<StopSignal> StartTime(std::function<void()> fn, int64_t intervalMs, const thread::Start& start) {
  auto state = std::make_shared<StopSignal::State>();
  // A negative interval becomes 0.
  const auto interval = std::chrono::milliseconds(intervalMs < 0 ? 0 : intervalMs);
  auto loop = [state, interval, fn = std::move(fn)] {
    for (;;) {
      {
        std::unique_lock lock(state->mu);
        // With a predicate, wait_for returns true only when stop is set. The lock is released
        // before fn runs, so Stop never waits for a call in progress; the loop sees the flag at
        // its next wait.
        if (state->stopped.wait_for(lock, interval, [&] { return state->stop; })) return;
      }
      try {
        fn();
      } catch (const std::exception& e) {
        // An exception from fn is logged, and the loop carries on.
        logging::LogError("timer call failed, error %v", e.what());
      } catch (...) {
        logging::LogError("timer call failed");
      }
    }
  };
  try {
    start(std::move(loop));
  } catch (const std::system_error& e) {
    Error err = Errorf("timer could not start, error %v", e.what());
    logging::LogError("%v", err);
    return std::unexpected(err);
  }
  return StopSignal(state);
}

}  // namespace kestrane::utils
