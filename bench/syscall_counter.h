// Counts the file system calls the prover makes (open, pread, close): link
// syscall_counter.cpp into a benchmark and it replaces the C library's entries
// of those names with counting ones, so per-operation figures come from the
// process itself.
#pragma once

#include <cstdint>

namespace kestrane::bench {

struct FileCallCount {
  uint64_t opens = 0;
  uint64_t reads = 0;
  uint64_t closes = 0;
  uint64_t Total() const { return opens + reads + closes; }
};

FileCallCount FileCalls();

}  // namespace kestrane::bench
