// Counts heap allocations of the whole program (link alloc_counter.cpp in),
// so benchmarks can report allocations per operation.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace kestrane::bench {

uint64_t AllocationCount();

// Reports heap allocations per iteration as the counter "allocs/op" when it
// goes out of scope; construct one before the timed loop.
class AllocCounter {
 public:
  explicit AllocCounter(benchmark::State& state) : state_(state), start_(AllocationCount()) {}
  ~AllocCounter() {
    state_.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(AllocationCount() - start_), benchmark::Counter::kAvgIterations);
  }
  AllocCounter(const AllocCounter&) = delete;
  AllocCounter& operator=(const AllocCounter&) = delete;

 private:
  benchmark::State& state_;
  uint64_t start_;
};

}  // namespace kestrane::bench
