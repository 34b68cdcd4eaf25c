// The scan side of one challenge. Over 10,000 plots with 9 filter bits (a
// minimal plot type: the id and no qualities): CPU time of ScanPlots alone
// (the filter), and of the whole hand-off as a space does it (queue push,
// worker, time-limited run, scan). Then lookups per second over a space of
// genuine k = 17 plots that all pass the filter (0 filter bits, warm page
// cache).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>
#include <utility>
#include <vector>

#include "bench/scan_plots.h"
#include "bench/syscall_counter.h"
#include "miner/space.h"
#include "pkg/config/config.h"
#include "pkg/log/log.h"
#include "pkg/plots/plots.h"
#include "testing/plot_writer.h"
#include "testing/plotter.h"
#include "testing/temp_dir.h"
#include "utils/queue.h"
#include "utils/run_timeout.h"

namespace kestrane::miner {
namespace {

constexpr size_t kPlots = 10000;
constexpr int64_t kFilterBits = 9;

// Plots with nothing behind them but an id.
std::vector<std::shared_ptr<const plots::Plot>> MinimalPlots() { return bench::MakeScanPlots(kPlots, 32, nullptr); }

void QuietLog() {
  logging::SetLevel(logging::Level::Error);
  logging::Configure(logging::CaptureOptions([](std::string_view) {}));
}

void Fill(entity::MiningInfo& info, int64_t filterBits) {
  for (size_t i = 0; i < info.Challenge.size(); ++i) info.Challenge[i] = static_cast<uint8_t>(0x3c + 5 * i);
  // Far too hard for any quality: no full proof is read.
  info.Difficulty = ~uint64_t{0} >> 1;
  info.FilterBits = filterBits;
}

void BM_FilterScan(benchmark::State& state) {
  QuietLog();
  const auto plots = MinimalPlots();
  const config::Config cfg;
  ScanEnv env;
  env.cfg = &cfg;
  entity::MiningInfo info;
  Fill(info, kFilterBits);
  const uint64_t lookups = bench::ScanPlot::lookups.load();
  int64_t iteration = 0;
  for (auto _ : state) ScanPlots(plots, info, iteration++, env);
  state.counters["passed/challenge"] = benchmark::Counter(
      static_cast<double>(bench::ScanPlot::lookups.load() - lookups), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FilterScan)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// As Space::requestScan and Space::run do it: push, worker thread, time-limited run.
void BM_FilterScanThroughQueue(benchmark::State& state) {
  QuietLog();
  const auto plots = MinimalPlots();
  const config::Config cfg;
  ScanEnv env;
  env.cfg = &cfg;
  std::binary_semaphore done(0);
  auto queue = utils::NewQueue<std::shared_ptr<entity::MiningInfo>>(kSpaceQueueSize, [&](auto info) {
    utils::RunTimeout([&plots, &env, info] { ScanPlots(plots, *info, info->ScanIterations, env); }, kScanTimeoutMs);
    done.release();
  }).value();
  int64_t iteration = 0;
  for (auto _ : state) {
    auto info = std::make_shared<entity::MiningInfo>();
    Fill(*info, kFilterBits);
    info->ScanIterations = iteration++;
    queue->Push(std::move(info));
    done.acquire();
  }
  queue->Stop();
  queue->Wait();
}
BENCHMARK(BM_FilterScanThroughQueue)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// Genuine plots, every one opened many times: lookups with a warm page cache.
struct GenuineSpace {
  testkit::TempDir dir;
  std::vector<std::shared_ptr<const plots::Plot>> files;

  GenuineSpace(int distinct, int opensEach) {
    for (int d = 0; d < distinct; ++d) {
      std::array<uint8_t, 32> id{};
      for (int i = 0; i < 32; ++i) id[i] = static_cast<uint8_t>(d * 31 + i * 7 + 1);
      const std::string path = dir.File("g" + std::to_string(d) + ".plot");
      testkit::WritePlot(path, testkit::TestPlotter(17, id).Content(2, Bytes(112, 0x21), 0));
      for (int i = 0; i < opensEach; ++i) {
        auto file = plots::Open(path);
        if (file) files.push_back(*std::move(file));
      }
    }
  }
};

void BM_ScanAllPass(benchmark::State& state) {
  QuietLog();
  static GenuineSpace* space = new GenuineSpace(4, 64);
  if (space->files.size() != 256) {
    state.SkipWithError("plots did not open");
    return;
  }
  const config::Config cfg;
  ScanEnv env;
  env.cfg = &cfg;
  entity::MiningInfo info;
  Fill(info, 0);
  const bench::FileCallCount calls = bench::FileCalls();
  int64_t iteration = 0;
  for (auto _ : state) ScanPlots(space->files, info, iteration++, env);
  const double lookups = static_cast<double>(state.iterations()) * static_cast<double>(space->files.size());
  state.counters["lookups/s"] = benchmark::Counter(lookups, benchmark::Counter::kIsRate);
  state.counters["fcalls/lookup"] = static_cast<double>(bench::FileCalls().Total() - calls.Total()) / lookups;
}
BENCHMARK(BM_ScanAllPass)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrane::miner

BENCHMARK_MAIN();
