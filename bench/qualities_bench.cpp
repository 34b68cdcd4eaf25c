// Qualities lookup on a written plot with a warm page cache: time per lookup
// with 0 and 1 matches, and the read system calls and bytes per lookup (from
// /proc/self/io; open and close add two calls to every lookup).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "prover/disk_prover.h"
#include "prover/flat.h"
#include "testing/plot_writer.h"
#include "testing/temp_dir.h"

namespace kestrane::prover {
namespace {

struct IoCounters {
  uint64_t syscr = 0;
  uint64_t rchar = 0;
};

IoCounters ReadIo() {
  IoCounters c;
  std::ifstream in("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "syscr:") c.syscr = value;
    if (key == "rchar:") c.rchar = value;
  }
  return c;
}

std::vector<unsigned __int128> LinePoints(std::mt19937_64& rng, size_t n, uint64_t range) {
  std::vector<unsigned __int128> out;
  while (out.size() < n) {
    const uint64_t a = rng() % range, b = rng() % range;
    if (a == b) continue;
    const uint64_t x = std::max(a, b), y = std::min(a, b);
    out.push_back((unsigned __int128)x * (x - 1) / 2 + y);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A plot of k with 6000 entries per table and 25000 table-7 entries (f7 = 100, 101, ...).
struct BenchPlot {
  testkit::TempDir dir;
  std::unique_ptr<DiskProver> prover;
  uint64_t firstF7 = 100;

  explicit BenchPlot(uint8_t k) {
    std::mt19937_64 rng(k);
    testkit::PlotContent c;
    c.k = k;
    c.memo.assign(112, 1);
    size_t smallest = ~size_t{0};
    for (uint8_t t = 1; t <= 6; ++t) {
      c.linePoints[t - 1] = LinePoints(rng, 6000, t == 1 ? (uint64_t{1} << 14) : 5000);
      smallest = std::min(smallest, c.linePoints[t - 1].size());
    }
    for (uint64_t i = 0; i < 25000; ++i) {
      c.f7.push_back(firstF7 + i);
      c.table6Positions.push_back(rng() % std::min<size_t>(smallest, 5000));
    }
    const std::string path = dir.File("bench.plot");
    testkit::WritePlot(path, c);
    prover.reset(CreateDiskProver(path.c_str(), nullptr));
  }
};

void Challenge(uint8_t* c, uint64_t target, uint8_t k) {
  std::fill(c, c + 32, 0);
  const unsigned __int128 v = (unsigned __int128)target << (128 - k);
  for (int i = 0; i < 16; ++i) c[i] = static_cast<uint8_t>(v >> (120 - 8 * i));
  c[31] = 0x15;
}

// args: k, matches (0 or 1)
void BM_Lookup(benchmark::State& state) {
  const uint8_t k = static_cast<uint8_t>(state.range(0));
  const bool match = state.range(1) != 0;
  static std::map<uint8_t, std::unique_ptr<BenchPlot>> plots;
  auto& plot = plots[k];
  if (!plot) plot = std::make_unique<BenchPlot>(k);
  uint8_t challenge[32];
  // A value past the last f7 still walks C1 and scans the last C3 park.
  Challenge(challenge, plot->firstF7 + (match ? 12345 : 30000), k);
  int32_t success = 0;
  const IoCounters before = ReadIo();
  for (auto _ : state) {
    Qualities* q = GetQualitiesForChallenge(plot->prover.get(), challenge, &success, -1);
    if ((q != nullptr) != match) state.SkipWithError("unexpected answer");
    if (q != nullptr) releaseQualities(q);
  }
  const IoCounters after = ReadIo();
  // The counter read itself costs a few reads; spread over the iterations it vanishes.
  state.counters["reads/lookup"] =
      benchmark::Counter(static_cast<double>(after.syscr - before.syscr) / static_cast<double>(state.iterations()));
  state.counters["bytes/lookup"] =
      benchmark::Counter(static_cast<double>(after.rchar - before.rchar) / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_Lookup)->Args({20, 0})->Args({20, 1})->Args({32, 0})->Args({32, 1});

}  // namespace
}  // namespace kestrane::prover

BENCHMARK_MAIN();
