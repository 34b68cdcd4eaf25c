// Counts heap allocations of the whole program (link alloc_counter.cpp in),
// so benchmarks can report allocations per operation.
#pragma once

#include <cstdint>

namespace kestrane::bench {

uint64_t AllocationCount();

}  // namespace kestrane::bench
