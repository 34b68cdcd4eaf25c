// Qualities lookup on a genuine plot made by the test plotter (k = 20, about
// twenty seconds to plot), warm page cache: time per lookup with 0 and 1
// matches, heap allocations and file system calls (open, pread, close) per
// lookup.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/op_counters.h"
#include "prover/disk_prover.h"
#include "prover/flat.h"
#include "testing/genuine_plot.h"

namespace kestrane::prover {
namespace {

using Bytes = std::vector<uint8_t>;
using Challenge = std::array<uint8_t, 32>;

constexpr uint8_t kK = 20;

using Counters = bench::OpCounters;

struct Shared {
  const testkit::GenuinePlot& plot = testkit::GenuinePlot::Of(kK);
  std::string path = plot.Write("lookup.plot");
  std::vector<Challenge> none, one;

  Shared() {
    const testkit::TestPlotter& plotter = plot.plotter();
    const auto& f7 = plotter.F7();
    // 64 challenges of each kind spread over the table: a missing f7 value
    // still walks C1 and scans a C3 park.
    for (uint64_t step = f7.size() / 64, p = 1; p < f7.size() && (none.size() < 64 || one.size() < 64); p += step) {
      if (none.size() < 64 && f7[p] > f7[p - 1] + 1) none.push_back(plotter.ChallengeFor(f7[p] - 1, 0x11, p));
      const uint64_t q = plotter.FindablePosition(p);
      if (one.size() < 64 && q < f7.size()) {
        const Challenge c = plotter.ChallengeFor(f7[q], 0x11, q);
        if (plotter.LookupPositions(c).size() == 1) one.push_back(c);
      }
    }
    if (none.empty() || one.empty()) throw std::runtime_error("no lookup challenges");
  }
};

Shared& S() {
  static Shared* shared = new Shared();
  return *shared;
}

// arg: matches (0 or 1)
void BM_LookupGenuinePlot(benchmark::State& state) {
  const bool match = state.range(0) != 0;
  const std::vector<Challenge>& challenges = match ? S().one : S().none;
  char error[1024] = {};
  std::unique_ptr<DiskProver> prover(CreateDiskProver(S().path.c_str(), error));
  if (!prover) {
    state.SkipWithError(error);
    return;
  }
  size_t i = 0;
  Counters counters(state);
  for (auto _ : state) {
    int32_t success = 0;
    Qualities* q = GetQualitiesForChallenge(prover.get(), challenges[i++ % challenges.size()].data(), &success, -1);
    if (success != 1 || (q != nullptr) != match || (q != nullptr && q->nLen != 1)) {
      releaseQualities(q);
      state.SkipWithError("unexpected answer");
      break;
    }
    releaseQualities(q);
  }
}
BENCHMARK(BM_LookupGenuinePlot)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrane::prover

BENCHMARK_MAIN();
