// Hot bit-string operations: reading a table-7 park, slicing an entry out of
// it, and wide appends. Reports ns per operation and heap allocations per operation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iostream>
#include <random>
#include <streambuf>
#include <vector>

#include "bench/alloc_counter.h"
#include "prover/bits.h"

namespace kestrane::prover {
namespace {

constexpr uint32_t kK = 32;
// 33 times 2048 bits, divided by 8, gives 8448 bytes, which is 67584 bits; the benchmarks below
// parse and slice a string of exactly this size.
constexpr uint32_t kParkBytes = (kK + 1) * 2048 / 8;  // 8448

// The fixed seed gives every run and every store type the same bytes. Each byte is the low 8 bits
// of a 64-bit draw.
std::vector<uint8_t> RandomBytes(size_t n) {
  std::mt19937_64 rng(7);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

using bench::AllocCounter;

// Templated on the store so that the same parse is timed for each store type. The source bytes are
// made before the AllocCounter, so their own allocation is not counted.
template <class Store>
void BM_FromBytesPark(benchmark::State& state) {
  const std::vector<uint8_t> park = RandomBytes(kParkBytes);
  AllocCounter allocs(state);
  for (auto _ : state) {
    auto bits = BitsGeneric<Store>::FromBytes(park.data(), kParkBytes, kParkBytes * 8);
    benchmark::DoNotOptimize(bits);
  }
  // Throughput is the iteration count times 8448 bytes parsed per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kParkBytes);
}
BENCHMARK(BM_FromBytesPark<FixedWords2048>);
BENCHMARK(BM_FromBytesPark<WordVector>);

template <class Store>
void BM_ParkEntry(benchmark::State& state) {
  const std::vector<uint8_t> park = RandomBytes(kParkBytes);
  const auto bits = BitsGeneric<Store>::FromBytes(park.data(), kParkBytes, kParkBytes * 8);
  std::mt19937 rng(3);
  std::vector<uint32_t> starts(1024);
  // Taking starts modulo 67584 minus 32 keeps start plus 32 inside the string. Precomputing 1024
  // starts keeps the generator's cost out of the timed loop.
  for (auto& s : starts) s = rng() % (kParkBytes * 8 - kK);
  size_t i = 0;
  AllocCounter allocs(state);
  for (auto _ : state) {
    // Masking with 1023 cycles the index over the 1024 starts without a division.
    const uint32_t start = starts[i++ & 1023];
    benchmark::DoNotOptimize(bits.BitRange(start, start + kK).ToUint64());
  }
}
BENCHMARK(BM_ParkEntry<FixedWords2048>);

// A 512-bit string sliced like the f-function inputs.
void BM_SmallBitRange(benchmark::State& state) {
  const std::vector<uint8_t> bytes = RandomBytes(64);
  const auto bits = BitsGeneric<SmallVector>::FromBytes(bytes.data(), 64, 512);
  AllocCounter allocs(state);
  uint32_t start = 0;
  for (auto _ : state) {
    // The start steps by 37 modulo 400, for example 370 to 407 to 7. A start never exceeds 399, so
    // the 38-bit slice ends by bit 437, inside the 512 bits.
    start = (start + 37) % 400;
    benchmark::DoNotOptimize(bits.BitRange(start, start + 38).ToUint64());
  }
}
BENCHMARK(BM_SmallBitRange);

template <class Store>
void BM_AppendValue64(benchmark::State& state) {
  const uint128_t v = (uint128_t{0x0123456789abcdefULL} << 64) | 0xfedcba9876543210ULL;
  AllocCounter allocs(state);
  for (auto _ : state) {
    // A fresh string is built each iteration, so the growth from the appends, and any allocation
    // it needs, is counted every time.
    BitsGeneric<Store> b = BitsGeneric<Store>::FromUint64(5, 3);
    // The mask keeps only the low 64 bits of v. Eight 64-bit appends per iteration match the items
    // count below.
    for (int i = 0; i < 8; ++i) b.AppendValue(v & 0xffffffffffffffffULL, 64);
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 8);
}
BENCHMARK(BM_AppendValue64<SmallVector>);
BENCHMARK(BM_AppendValue64<FixedWords2048>);
BENCHMARK(BM_AppendValue64<WordVector>);

// overflow returns the character rather than EOF, so each write is accepted and dropped.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

// Width 128 prints its diagnostic line on every call; it is sent to a null
// stream here so the cost measured is the split and the flush, not a terminal.
template <class Store>
void BM_AppendValue128(benchmark::State& state) {
  const uint128_t v = (uint128_t{0x0123456789abcdefULL} << 64) | 0xfedcba9876543210ULL;
  NullBuffer null;
  // The previous buffer is kept so it can be restored after the timed loop.
  std::streambuf* old = std::cout.rdbuf(&null);
  {
    AllocCounter allocs(state);
    for (auto _ : state) {
      BitsGeneric<Store> b = BitsGeneric<Store>::FromUint64(5, 3);
      // Each call appends all 128 bits of v at once.
      for (int i = 0; i < 4; ++i) b.AppendValue(v, 128);
      benchmark::DoNotOptimize(b);
    }
  }
  std::cout.rdbuf(old);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4);
}
BENCHMARK(BM_AppendValue128<SmallVector>);
BENCHMARK(BM_AppendValue128<FixedWords2048>);

}  // namespace
}  // namespace kestrane::prover

BENCHMARK_MAIN();
