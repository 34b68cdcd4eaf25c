// Heap allocations and file calls per iteration, as counters of a benchmark:
// construct one before the timed loop; it reports when it goes out of scope.
// Link alloc_counter.cpp and syscall_counter.cpp.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/alloc_counter.h"
#include "bench/syscall_counter.h"

namespace kestrane::bench {

class OpCounters {
 public:
  explicit OpCounters(benchmark::State& state) : state_(state), allocs_(AllocationCount()), files_(FileCalls()) {}
  ~OpCounters() {
    const FileCallCount now = FileCalls();
    Set("allocs/op", AllocationCount() - allocs_);
    Set("opens/op", now.opens - files_.opens);
    Set("preads/op", now.reads - files_.reads);
    Set("closes/op", now.closes - files_.closes);
  }
  OpCounters(const OpCounters&) = delete;
  OpCounters& operator=(const OpCounters&) = delete;

 private:
  void Set(const char* name, uint64_t n) {
    state_.counters[name] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
  }
  benchmark::State& state_;
  uint64_t allocs_;
  FileCallCount files_;
};

}  // namespace kestrane::bench
