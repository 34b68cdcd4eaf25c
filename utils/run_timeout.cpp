/*
 * Runs fn on a detached thread and waits up to the limit on a shared Completion. The thread sets
 * finished once fn returns or throws, so a throwing fn counts as having returned.
 */
#include "utils/run_timeout.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "pkg/log/log.h"
#include "pkg/thread/thread.h"

namespace kestrane::utils {

namespace {

// Shared by the waiter and the thread, so a late completion never blocks and
// never touches a waiter that has gone.
struct Completion {
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
};

}  // namespace

bool RunTimeout(std::function<void()> fn, int64_t limitMs) {
  auto completion = std::make_shared<Completion>();
  // The body holds its own shared_ptr to the completion, keeping it alive after RunTimeout returns
  // on a time-out.
  auto body = [completion, fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      logging::LogError("timed run failed, error %v", e.what());
    } catch (...) {
      logging::LogError("timed run failed");
    }
    std::lock_guard lock(completion->mu);
    completion->finished = true;
    completion->done.notify_all();
  };
  try {
    thread::StartDetached(std::move(body));
  } catch (const std::system_error& e) {
    logging::LogError("could not start a thread, error %v", e.what());
    return true;
  }
  // A negative limit becomes 0, so wait_for only checks the predicate.
  const auto limit = std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs);
  std::unique_lock lock(completion->mu);
  // wait_for returns the predicate's final value, which is negated here. For example, fn finishing
  // in 5 ms under a 20 ms limit gives false.
  return !completion->done.wait_for(lock, limit, [&] { return completion->finished; });
}

}  // namespace kestrane::utils
