// Entropy decoding of park deltas: ns per symbol of the table-driven block
// decoder, the same through the table cache (with its output allocation), and
// the one-off cost of building a decoding table for an R.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "prover/ans_cache.h"
#include "prover/fse.h"
#include "testing/fse_encoder.h"

namespace kestrane::prover {
namespace {

// Symbols drawn from the distribution the table was built for, as a plot's deltas are.
std::vector<uint8_t> RealisticSymbols(const std::vector<int16_t>& counts, size_t n) {
  std::vector<uint8_t> cells;
  for (size_t s = 0; s < counts.size(); ++s) {
    cells.insert(cells.end(), counts[s] == -1 ? 1 : static_cast<size_t>(counts[s]), static_cast<uint8_t>(s));
  }
  std::mt19937_64 rng(42);
  std::vector<uint8_t> out(n);
  for (auto& s : out) s = cells[rng() % cells.size()];
  return out;
}

double RFor(int64_t arg) { return static_cast<double>(arg) / 100.0; }

void SetPerSymbol(benchmark::State& state, size_t symbols) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * symbols));
  state.counters["ns/symbol"] = benchmark::Counter(static_cast<double>(symbols),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// args: R x 100, symbols per block
void BM_DecompressBlock(benchmark::State& state) {
  const double r = RFor(state.range(0));
  const size_t n = static_cast<size_t>(state.range(1));
  const std::vector<int16_t> counts = BuildNormalizedCounts(r);
  fse::DecodingTable table(kAnsTableLog);
  if (table.Build(counts, static_cast<unsigned>(counts.size() - 1), kAnsTableLog) != fse::Error::kNone) {
    state.SkipWithError("table build failed");
    return;
  }
  const std::vector<uint8_t> block = testkit::FseEncode(RealisticSymbols(counts, n), counts, kAnsTableLog);
  std::vector<uint8_t> out(n);
  for (auto _ : state) {
    const fse::DecodeResult result = fse::DecompressBlock(out.data(), out.size(), block.data(), block.size(), table);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["block_bytes"] = static_cast<double>(block.size());
  SetPerSymbol(state, n);
}
BENCHMARK(BM_DecompressBlock)->Args({245, 2047})->Args({470, 2047})->Args({100, 10000});

void BM_DecodeDeltasAns(benchmark::State& state) {
  const double r = RFor(state.range(0));
  const size_t n = static_cast<size_t>(state.range(1));
  const std::vector<uint8_t> block = testkit::EncodeDeltasAns(RealisticSymbols(BuildNormalizedCounts(r), n), r);
  DecodeDeltasAns(block, static_cast<int32_t>(n), r);  // warm the cache
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeDeltasAns(block, static_cast<int32_t>(n), r));
  }
  SetPerSymbol(state, n);
}
BENCHMARK(BM_DecodeDeltasAns)->Args({245, 2047})->Args({470, 2047})->Args({100, 10000});

// The one-off work of a first use of R: counts, then the table.
void BM_BuildNormalizedCounts(benchmark::State& state) {
  const double r = RFor(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(BuildNormalizedCounts(r));
}
BENCHMARK(BM_BuildNormalizedCounts)->Arg(245)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_BuildDecodingTable(benchmark::State& state) {
  const std::vector<int16_t> counts = BuildNormalizedCounts(RFor(state.range(0)));
  fse::DecodingTable table(kAnsTableLog);
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.Build(counts, static_cast<unsigned>(counts.size() - 1), kAnsTableLog));
  }
}
BENCHMARK(BM_BuildDecodingTable)->Arg(245)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrane::prover

BENCHMARK_MAIN();
