// A periodic caller: wait the interval, call, wait again. The interval runs
// from the end of the previous call, so calls never overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "pkg/errors/errors.h"
#include "pkg/thread/thread.h"

namespace kestrane::utils {

// Ends the periodic caller when Stop() is called; dropping it does not.
class StopSignal {
 public:
  struct State;
  explicit StopSignal(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // The caller finishes a call in progress, then makes no more calls.
  void Stop() const;

 private:
  std::shared_ptr<State> state_;
};

// Starts a thread (from start) that calls fn every intervalMs milliseconds,
// the first call one interval after the start, and returns at once; an error
// (after its line is logged) when the thread cannot start.
Result<StopSignal> StartTime(std::function<void()> fn, int64_t intervalMs,
                             const thread::Start& start = thread::StartDetached);

}  // namespace kestrane::utils
