// Costs of the signature half of the key layer: hashing to G2, signing,
// parsing a signature (with its subgroup check), one pairing and a verification.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "pkg/bls/flat.h"
#include "pkg/bls/hash_to_curve.h"
#include "pkg/bls/pairing.h"
#include "pkg/bls/signature.h"

namespace {

using kestrane::bls::G1Affine;
using kestrane::bls::G2Point;

// The fixed bytes 0 to 31 make key generation deterministic, so every run signs and verifies with
// the same key.
std::array<uint8_t, 32> Seed() {
  std::array<uint8_t, 32> s;
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i);
  return s;
}

const uint8_t kMsg[] = {1, 2, 3};

void BM_HashToG2(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kestrane::bls::HashToG2(kMsg, sizeof kMsg, kestrane::bls::kAugSchemeDst));
  }
}
BENCHMARK(BM_HashToG2)->Unit(benchmark::kMillisecond);

void BM_KeySign(benchmark::State& state) {
  std::array<uint8_t, 32> seed = Seed();
  // The key and public key are made outside the loop, so only signing is timed.
  PrivateKeyT key = key_gen(seed.data(), seed.size());
  G1ElementT pk = key_g1(key);
  for (auto _ : state) {
    G2ElementT sig = key_sign(key, kMsg, sizeof kMsg, pk);
    benchmark::DoNotOptimize(sig);
    // Each signature is destroyed inside the loop, so every iteration frees what it created.
    g2_destroy(sig);
  }
  g1_destroy(pk);
  key_destroy(key);
}
BENCHMARK(BM_KeySign)->Unit(benchmark::kMillisecond);

void BM_G2FromBytes(benchmark::State& state) {
  uint8_t bytes[96];
  // The generator is serialized once into 96 bytes. The loop then times only parsing, which
  // includes the subgroup check.
  G2Point::Generator().ToBytes(bytes);
  for (auto _ : state) {
    G2ElementT p = g2_from_bytes(bytes, sizeof bytes);
    benchmark::DoNotOptimize(p);
    g2_destroy(p);
  }
}
BENCHMARK(BM_G2FromBytes)->Unit(benchmark::kMillisecond);

void BM_Pairing(benchmark::State& state) {
  const G1Affine p = G1Affine::Generator();
  // The G2 point is converted to affine form outside the loop, so the timing covers the pairing
  // alone.
  const kestrane::bls::G2Affine q = G2Point::Generator().ToAffine();
  for (auto _ : state) benchmark::DoNotOptimize(kestrane::bls::Pairing(p, q));
}
BENCHMARK(BM_Pairing)->Unit(benchmark::kMillisecond);

void BM_G1Verify(benchmark::State& state) {
  std::array<uint8_t, 32> seed = Seed();
  PrivateKeyT key = key_gen(seed.data(), seed.size());
  G1ElementT pk = key_g1(key);
  G2ElementT sig = key_sign(key, kMsg, sizeof kMsg, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(g1_verify(pk, kMsg, sizeof kMsg, sig));
  // Teardown runs after the loop, in reverse order of creation.
  g2_destroy(sig);
  g1_destroy(pk);
  key_destroy(key);
}
BENCHMARK(BM_G1Verify)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
