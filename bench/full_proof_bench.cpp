// Full proofs and verification: µs per ValidateProof at k = 17 on genuine
// proofs, per ReorderToProofOrder at k = 32 on 64 random values, and per
// GetFullProof end to end on a written k = 17 plot, with heap allocations and
// file system calls (open, pread, close) per operation.
#include <benchmark/benchmark.h>
#include <blake3.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/op_counters.h"
#include "prover/bits.h"
#include "prover/chacha8.h"
#include "prover/disk_prover.h"
#include "prover/flat.h"
#include "testing/genuine_plot.h"
#include "testing/plot_writer.h"
#include "testing/temp_dir.h"

namespace kestrane::prover {
namespace {

using Bytes = std::vector<uint8_t>;
using Challenge = std::array<uint8_t, 32>;

constexpr uint8_t kK = 17;

using Counters = bench::OpCounters;

std::array<uint8_t, 32> PlotId() { return testkit::GenuinePlot::Id(); }

// One plotter run and one written plot for the whole program.
struct Shared {
  const testkit::GenuinePlot& plot = testkit::GenuinePlot::Of(kK);
  std::string path = plot.Write("bench.plot");

  // Challenges with exactly one match, each with its table-7 position.
  std::vector<std::pair<Challenge, uint64_t>> SingleMatches(size_t n) const {
    auto out = plot.SingleMatches(n);
    if (out.empty()) throw std::runtime_error("no single-match challenge");
    return out;
  }
};

Shared& S() {
  static Shared* shared = new Shared();
  return *shared;
}

void BM_ValidateProof(benchmark::State& state) {
  const auto cases = S().SingleMatches(64);
  std::vector<Bytes> proofs;
  for (const auto& [challenge, p] : cases) proofs.push_back(S().plot.plotter().ProofBytes(p));
  const auto id = PlotId();
  uint8_t quality[32];
  size_t i = 0;
  Counters counters(state);
  for (auto _ : state) {
    const size_t n = i++ % cases.size();
    if (ValidateProof(id.data(), kK, cases[n].first.data(), proofs[n].data(), 8 * kK, quality) != 1) {
      state.SkipWithError("genuine proof refused");
      break;
    }
  }
}
BENCHMARK(BM_ValidateProof)->Unit(benchmark::kMicrosecond);

// What verification cannot avoid at k = 17, the yardstick of BM_ValidateProof:
// 64 ChaCha8 keystream blocks (one f1 each), 63 BLAKE3 hashes of 20 bytes
// (the widest f-function input at this k) and one SHA-256 of the quality message.
void BM_VerificationPrimitives(benchmark::State& state) {
  ChaCha8 cipher;
  uint8_t key[32] = {1};
  const uint8_t nonce[8] = {};
  cipher.SetKey(key);
  cipher.SetNonce(nonce);
  uint8_t block[64];
  uint8_t input[37] = {3};
  uint8_t hash[32];
  uint64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      cipher.Keystream(n++, 1, block);
      benchmark::DoNotOptimize(block);
    }
    for (int i = 0; i < 63; ++i) {
      input[0] = static_cast<uint8_t>(i);
      blake3_hasher hasher;
      blake3_hasher_init(&hasher);
      blake3_hasher_update(&hasher, input, 20);
      blake3_hasher_finalize(&hasher, hash, BLAKE3_OUT_LEN);
      benchmark::DoNotOptimize(hash);
    }
    SHA256(input, sizeof input, hash);
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK(BM_VerificationPrimitives)->Unit(benchmark::kMicrosecond);

// A plot header with k = 32 and tiny tables: ordering needs only k and the id.
std::unique_ptr<DiskProver> OpenK32(const testkit::TempDir& dir) {
  testkit::PlotContent c;
  c.id = PlotId();
  c.k = 32;
  c.memo = Bytes(112, 0x11);
  for (auto& table : c.linePoints) table = {1, 2, 3};
  c.f7 = {5, 6, 7};
  c.table6Positions = {0, 1, 2};
  const std::string path = dir.File("k32.plot");
  testkit::WritePlot(path, c);
  return std::make_unique<DiskProver>(path);
}

void BM_ReorderToProofOrder(benchmark::State& state) {
  testkit::TempDir dir;
  auto prover = OpenK32(dir);
  std::mt19937_64 rng(7);
  std::vector<std::vector<BitsGeneric<SmallVector>>> sets(16);
  for (auto& leaves : sets) {
    for (int i = 0; i < 64; ++i) leaves.push_back(BitsGeneric<SmallVector>::FromValue(rng() & 0xffffffffu, 32));
  }
  size_t i = 0;
  Counters counters(state);
  for (auto _ : state) benchmark::DoNotOptimize(prover->ReorderToProofOrder(sets[i++ & 15]));
}
BENCHMARK(BM_ReorderToProofOrder)->Unit(benchmark::kMicrosecond);

void BM_GetFullProof(benchmark::State& state) {
  const auto cases = S().SingleMatches(64);
  char error[1024] = {};
  std::unique_ptr<DiskProver> prover(CreateDiskProver(S().path.c_str(), error));
  if (!prover) {
    state.SkipWithError(error);
    return;
  }
  Bytes proof(8 * kK);
  size_t i = 0;
  Counters counters(state);
  for (auto _ : state) {
    const auto& challenge = cases[i++ % cases.size()].first;
    if (GetFullProof(prover.get(), challenge.data(), 0, proof.data(), -1) != 64 * kK) {
      state.SkipWithError("no proof");
      break;
    }
  }
}
BENCHMARK(BM_GetFullProof)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrane::prover

BENCHMARK_MAIN();
