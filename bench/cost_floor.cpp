// The drivers of bench/cost-floor: each mode does one figure's work N times.
// Instruction figures count only CostFloorWork (callgrind --toggle-collect),
// after one warm-up operation outside it; system-call figures put a getppid
// call before each operation and after the last, so the script splits the
// strace log into one part per operation.
//
//   cost_floor prepare DIR          plot k = 20 into DIR (run natively: the plotter is slow under valgrind)
//   cost_floor verify DIR N         ValidateProof of genuine proofs
//   cost_floor order-verify DIR N   ReorderToProofOrder of a proof's leaves, then ValidateProof
//   cost_floor full-proof DIR N     GetFullProof (marked)
//   cost_floor lookup DIR N         GetQualitiesForChallenge with exactly one match
//   cost_floor open DIR N           plots::Open of the plot (marked)
//   cost_floor scan DIR N           ScanPlots over 10,000 plots at 9 filter bits, one challenge each
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "miner/space.h"
#include "pkg/config/config.h"
#include "pkg/log/log.h"
#include "pkg/plots/plots.h"
#include "prover/bits.h"
#include "prover/disk_prover.h"
#include "prover/flat.h"
#include "bench/scan_plots.h"
#include "testing/genuine_plot.h"
#include "testing/plot_writer.h"

namespace kestrane::bench {
namespace {

using Bytes = std::vector<uint8_t>;
using Challenge = std::array<uint8_t, 32>;

constexpr uint8_t kK = 20;
constexpr size_t kCases = 64;
constexpr size_t kScanPlots = 10000;
constexpr int64_t kFilterBits = 9;

std::array<uint8_t, 32> PlotId() { return testkit::GenuinePlot::Id(); }

// A challenge with exactly one match: its proof (proof order) and leaves (plot order).
struct Case {
  Challenge challenge{};
  Bytes proof;
  std::vector<uint64_t> leaves;
};

std::string PlotPath(const std::string& dir) { return dir + "/cost.plot"; }
std::string CasesPath(const std::string& dir) { return dir + "/cases.bin"; }

void Prepare(const std::string& dir) {
  const testkit::TestPlotter& plotter = testkit::GenuinePlot::Of(kK).plotter();
  const testkit::PlotLayout layout = testkit::WritePlot(PlotPath(dir), plotter.Content(2, Bytes(112, 0x5a), 0));
  std::ofstream cases(CasesPath(dir), std::ios::binary);
  const uint64_t size = plotter.F7().size();
  size_t written = 0;
  for (uint64_t from = 0; written < kCases && from < size; from += size / (4 * kCases) + 1) {
    const uint64_t p = plotter.FindablePosition(from);
    if (p >= size) break;
    const Challenge c = plotter.ChallengeFor(plotter.F7()[p], static_cast<uint8_t>(from), p);
    if (plotter.LookupPositions(c).size() != 1) continue;
    const Bytes proof = plotter.ProofBytes(p);
    const std::vector<uint64_t> leaves = plotter.Leaves(p);
    cases.write(reinterpret_cast<const char*>(c.data()), 32);
    cases.write(reinterpret_cast<const char*>(proof.data()), static_cast<std::streamsize>(proof.size()));
    cases.write(reinterpret_cast<const char*>(leaves.data()), static_cast<std::streamsize>(8 * leaves.size()));
    ++written;
  }
  if (written == 0) throw std::runtime_error("no single-match challenge");
  // Tables 1 to 6 (the line-point parks) lie between the first and the seventh pointer.
  std::ofstream(dir + "/layout.txt") << layout.tablePointers[1] << " " << layout.tablePointers[7] << "\n";
}

std::vector<Case> LoadCases(const std::string& dir) {
  std::ifstream in(CasesPath(dir), std::ios::binary);
  std::vector<Case> cases;
  for (;;) {
    Case c;
    c.proof.resize(8 * kK);
    c.leaves.resize(64);
    if (!in.read(reinterpret_cast<char*>(c.challenge.data()), 32)) break;
    in.read(reinterpret_cast<char*>(c.proof.data()), static_cast<std::streamsize>(c.proof.size()));
    in.read(reinterpret_cast<char*>(c.leaves.data()), static_cast<std::streamsize>(8 * c.leaves.size()));
    if (!in) throw std::runtime_error("truncated cases file");
    cases.push_back(std::move(c));
  }
  if (cases.empty()) throw std::runtime_error("no cases: run prepare first");
  return cases;
}

void Mark() { syscall(SYS_getppid); }

// The only function the instruction figures count.
[[gnu::noinline]] void CostFloorWork(uint64_t n, const std::function<void(uint64_t)>& op) {
  for (uint64_t i = 0; i < n; ++i) op(i);
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

std::unique_ptr<prover::DiskProver> OpenProver(const std::string& dir) {
  char error[1024] = {};
  std::unique_ptr<prover::DiskProver> p(CreateDiskProver(PlotPath(dir).c_str(), error));
  if (!p) throw std::runtime_error(error);
  return p;
}

int Run(const std::string& mode, const std::string& dir, uint64_t n) {
  if (mode == "prepare") {
    Prepare(dir);
    return 0;
  }
  const auto id = PlotId();
  if (mode == "verify") {
    const auto cases = LoadCases(dir);
    const auto op = [&](uint64_t i) {
      const Case& c = cases[i % cases.size()];
      uint8_t quality[32];
      Check(ValidateProof(id.data(), kK, c.challenge.data(), c.proof.data(), 8 * kK, quality) == 1,
            "genuine proof refused");
    };
    op(0);
    CostFloorWork(n, op);
  } else if (mode == "order-verify") {
    const auto cases = LoadCases(dir);
    auto prover = OpenProver(dir);
    std::vector<std::vector<prover::BitsGeneric<prover::SmallVector>>> leaves;
    for (const Case& c : cases) {
      auto& l = leaves.emplace_back();
      for (uint64_t x : c.leaves) l.push_back(prover::BitsGeneric<prover::SmallVector>::FromValue(x, kK));
    }
    const auto op = [&](uint64_t i) {
      const Case& c = cases[i % cases.size()];
      Check(prover->ReorderToProofOrder(leaves[i % cases.size()]).size() == 64, "no proof order");
      uint8_t quality[32];
      Check(ValidateProof(id.data(), kK, c.challenge.data(), c.proof.data(), 8 * kK, quality) == 1,
            "genuine proof refused");
    };
    op(0);
    CostFloorWork(n, op);
  } else if (mode == "full-proof") {
    const auto cases = LoadCases(dir);
    auto prover = OpenProver(dir);
    Bytes proof(8 * kK);
    const auto op = [&](uint64_t i) {
      Check(GetFullProof(prover.get(), cases[i % cases.size()].challenge.data(), 0, proof.data(), -1) == 64 * kK,
            "no proof");
    };
    op(0);
    for (uint64_t i = 0; i < n; ++i) {
      Mark();
      op(i);
    }
    Mark();
  } else if (mode == "lookup") {
    const auto cases = LoadCases(dir);
    auto prover = OpenProver(dir);
    const auto op = [&](uint64_t i) {
      int32_t success = 0;
      Qualities* q = GetQualitiesForChallenge(prover.get(), cases[i % cases.size()].challenge.data(), &success, 0);
      Check(q != nullptr && GetQualitiesCount(q) == 1, "not one match");
      releaseQualities(q);
    };
    op(0);
    CostFloorWork(n, op);
  } else if (mode == "open") {
    const std::string path = PlotPath(dir);
    std::vector<std::shared_ptr<const plots::File>> opened;
    const auto op = [&](uint64_t) {
      auto file = plots::Open(path);
      Check(file.has_value(), "open failed");
      opened.push_back(*std::move(file));
    };
    op(0);
    for (uint64_t i = 0; i < n; ++i) {
      Mark();
      op(i);
    }
    Mark();
  } else if (mode == "scan") {
    logging::SetLevel(logging::Level::Error);
    logging::Configure(logging::CaptureOptions([](std::string_view) {}));
    auto file = plots::Open(PlotPath(dir));
    Check(file.has_value(), "open failed");
    const auto plots = MakeScanPlots(kScanPlots, kK, *file);
    const config::Config cfg;
    miner::ScanEnv env;
    env.cfg = &cfg;
    entity::MiningInfo info;
    for (size_t i = 0; i < info.Challenge.size(); ++i) info.Challenge[i] = static_cast<uint8_t>(0x3c + 5 * i);
    info.Difficulty = ~uint64_t{0} >> 1;  // no quality is good enough for a full proof
    info.FilterBits = kFilterBits;
    const auto op = [&](uint64_t i) { miner::ScanPlots(plots, info, static_cast<int64_t>(i), env); };
    // Outside the count: a lookup with a match (it builds the decoding
    // tables of every table a lookup reads) and one scan.
    const auto cases = LoadCases(dir);
    const Bytes matching(cases[0].challenge.begin(), cases[0].challenge.end());
    Check((*file)->GetQualitiesForChallenge(matching).first.size() == 1, "not one match");
    op(n);
    const uint64_t before = ScanPlot::lookups.load();
    CostFloorWork(n, op);
    std::fprintf(stderr, "lookups per challenge: %.1f\n",
                 n == 0 ? 0.0 : static_cast<double>(ScanPlot::lookups.load() - before) / static_cast<double>(n));
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  return 0;
}

}  // namespace
}  // namespace kestrane::bench

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MODE DIR [N]\n", argv[0]);
    return 2;
  }
  try {
    return kestrane::bench::Run(argv[1], argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cost_floor: %s\n", e.what());
    return 1;
  }
}
