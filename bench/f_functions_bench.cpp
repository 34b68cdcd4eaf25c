// The f functions: ns per f1 (k = 32, whose bits never cross a keystream block
// end, and k = 33, whose bits sometimes do), per Evaluate of each table at
// k = 32, and per CountMatches; heap allocations per operation.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "bench/alloc_counter.h"
#include "prover/f_functions.h"

namespace kestrane::prover {
namespace {

using Bits = BitsGeneric<SmallVector>;

using bench::AllocCounter;

// The id bytes are 3i plus 1 (1, 4, 7, up to 94), the same on every run.
std::array<uint8_t, 32> Id() {
  std::array<uint8_t, 32> id{};
  for (int i = 0; i < 32; ++i) id[i] = static_cast<uint8_t>(3 * i + 1);
  return id;
}

// Bits are appended in chunks of at most 64. A width of 38 is one chunk masked with 2 to the 38
// minus 1, and 70 is 64 then 6. A 64-bit chunk uses an all-ones mask because shifting 1 by 64 is
// undefined.
Bits RandomBits(std::mt19937_64& rng, uint32_t width) {
  Bits b;
  for (uint32_t i = 0; i < width; i += 64) {
    const uint32_t n = std::min<uint32_t>(64, width - i);
    b.AppendBits(rng() & (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1), static_cast<uint8_t>(n));
  }
  return b;
}

void BM_ComputeF1(benchmark::State& state) {
  // The argument selects k, 32 or 33, as registered below.
  const uint8_t k = static_cast<uint8_t>(state.range(0));
  const auto id = Id();
  const F1Evaluator f1(k, id.data());
  std::mt19937_64 rng(1);
  std::vector<Bits> xs;
  // 1024 inputs are made before timing, and the loop cycles through them with a mask.
  for (int i = 0; i < 1024; ++i) xs.push_back(RandomBits(rng, k));
  size_t i = 0;
  AllocCounter allocs(state);
  for (auto _ : state) benchmark::DoNotOptimize(f1.ComputeF1(xs[i++ & 1023]));
}
BENCHMARK(BM_ComputeF1)->Arg(32)->Arg(33);

void BM_Evaluate(benchmark::State& state) {
  constexpr uint8_t k = 32;
  const uint8_t table = static_cast<uint8_t>(state.range(0));
  const FxEvaluator fx(k, table);
  std::mt19937_64 rng(2);
  // The metadata width is the table's multiplier times k.
  const uint32_t m = kMetadataMultiplier[table] * k;
  const Bits y = RandomBits(rng, k + kYExtraBits), left = RandomBits(rng, m), right = RandomBits(rng, m);
  AllocCounter allocs(state);
  for (auto _ : state) benchmark::DoNotOptimize(fx.Evaluate(y, left, right));
}
// DenseRange registers one benchmark for each table from 2 to 7.
BENCHMARK(BM_Evaluate)->DenseRange(2, 7);

void BM_CountMatches(benchmark::State& state) {
  FxEvaluator fx(32, 2);
  std::mt19937_64 rng(3);
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  for (int i = 0; i < 1024; ++i) {
    // yL stays below 2 to the 38.
    const uint64_t yL = rng() % (uint64_t{1} << 38);
    // yR lands in the bucket right after yL's: the start of the next bucket plus an offset below
    // kBucketWidth. For example, yL at 2.5 bucket widths gives yR in the range from 3 up to 4
    // bucket widths.
    pairs.emplace_back(yL, (yL / kBucketWidth + 1) * kBucketWidth + rng() % kBucketWidth);
  }
  size_t i = 0;
  AllocCounter allocs(state);
  for (auto _ : state) {
    const auto& p = pairs[i++ & 1023];
    benchmark::DoNotOptimize(fx.CountMatches(p.first, p.second));
  }
}
BENCHMARK(BM_CountMatches);

}  // namespace
}  // namespace kestrane::prover

BENCHMARK_MAIN();
