// Opening many plots as the miner does (plots::Open), warm page cache: time
// per plot, and resident memory and heap bytes per opened plot. The plot files
// are small (k = 18, a handful of entries per table, a 112-byte memo), written
// once with distinct ids; their handles stay open to the end of the program.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/syscall_counter.h"
#include "pkg/plots/plots.h"
#include "testing/plot_writer.h"
#include "testing/temp_dir.h"

namespace kestrane::plots {
namespace {

constexpr size_t kMemoBytes = 112;

uint64_t ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

uint64_t HeapBytesInUse() { return mallinfo2().uordblks; }

// n plot files in one folder, written on first use and kept for the program.
const std::vector<std::string>& Files(size_t n) {
  static testkit::TempDir* dir = new testkit::TempDir();
  static std::map<size_t, std::vector<std::string>>* sets = new std::map<size_t, std::vector<std::string>>();
  auto& paths = (*sets)[n];
  if (!paths.empty()) return paths;
  testkit::PlotContent c;
  c.k = 18;
  c.memo.assign(kMemoBytes, 0x42);
  for (auto& table : c.linePoints) table = {1, 2, 3, 5, 8};
  c.f7 = {5, 6, 7, 9};
  c.table6Positions = {0, 1, 2, 3};
  for (size_t i = 0; i < n; ++i) {
    for (size_t b = 0; b < 8; ++b) c.id[b] = static_cast<uint8_t>((i * 0x9e3779b97f4a7c15ull) >> (8 * b));
    c.id[31] = static_cast<uint8_t>(n);
    paths.push_back(dir->File(std::to_string(n) + "-" + std::to_string(i) + ".plot"));
    testkit::WritePlot(paths.back(), c);
  }
  return paths;
}

// arg: number of plots. One iteration opens them all once.
void BM_OpenPlots(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<std::string>& paths = Files(n);
  // Warm the page cache, as a restarted miner on a running machine finds it.
  for (const auto& path : paths) (void)testkit::ReadFileBytes(path);

  std::vector<std::shared_ptr<const File>> opened;
  opened.reserve(n);
  const uint64_t rss = ResidentBytes(), heap = HeapBytesInUse(), allocs = bench::AllocationCount();
  const bench::FileCallCount calls = bench::FileCalls();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& path : paths) {
      auto file = Open(path);
      if (!file) {
        state.SkipWithError("open failed");
        return;
      }
      opened.push_back(*std::move(file));
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const bench::FileCallCount after = bench::FileCalls();
  const double count = static_cast<double>(n);
  state.counters["us/plot"] = seconds * 1e6 / count;
  state.counters["rss B/plot"] = static_cast<double>(ResidentBytes() - rss) / count;
  state.counters["heap B/plot"] = static_cast<double>(HeapBytesInUse() - heap) / count;
  state.counters["allocs/plot"] = static_cast<double>(bench::AllocationCount() - allocs) / count;
  state.counters["fcalls/plot"] = static_cast<double>(after.Total() - calls.Total()) / count;
  // The handles stay open: the miner never closes a plot either.
  static std::vector<std::shared_ptr<const File>>* keep = new std::vector<std::shared_ptr<const File>>();
  keep->insert(keep->end(), opened.begin(), opened.end());
}
BENCHMARK(BM_OpenPlots)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrane::plots

BENCHMARK_MAIN();
