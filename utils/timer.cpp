#include "utils/timer.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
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

StopSignal StartTime(std::function<void()> fn, int64_t intervalMs) {
  auto state = std::make_shared<StopSignal::State>();
  const auto interval = std::chrono::milliseconds(intervalMs < 0 ? 0 : intervalMs);
  auto loop = [state, interval, fn = std::move(fn)] {
    for (;;) {
      {
        std::unique_lock lock(state->mu);
        if (state->stopped.wait_for(lock, interval, [&] { return state->stop; })) return;
      }
      try {
        fn();
      } catch (const std::exception& e) {
        logging::LogError("timer call failed, error %v", e.what());
      } catch (...) {
        logging::LogError("timer call failed");
      }
    }
  };
  try {
    std::thread(std::move(loop)).detach();
  } catch (const std::system_error& e) {
    logging::LogError("timer could not start, error %v", e.what());
  }
  return StopSignal(state);
}

}  // namespace kestrane::utils
