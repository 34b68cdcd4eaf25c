// Full proofs and verification over genuine plots made by the test plotter,
// and the proof order on a crafted set of leaves.
#include "prover/full_proof.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "prover/disk_prover.h"
#include "prover/f_functions.h"
#include "prover/flat.h"
#include "testing/genuine_plot.h"

namespace kestrane::prover {
namespace {

using Bytes = std::vector<uint8_t>;
using Challenge = std::array<uint8_t, 32>;

constexpr uint8_t kK = 17;

std::array<uint8_t, 32> PlotId() { return testkit::GenuinePlot::Id(); }

const testkit::GenuinePlot& S() { return testkit::GenuinePlot::Of(kK); }

// Handles are never released by the flat interface; the test owns them.
DiskProver* Open(const std::string& path) {
  static std::vector<std::unique_ptr<DiskProver>> owned;
  char error[1024] = {};
  DiskProver* prover = CreateDiskProver(path.c_str(), error);
  EXPECT_NE(prover, nullptr) << error;
  owned.emplace_back(prover);
  return prover;
}

std::vector<Bytes> QualitiesOf(DiskProver* prover, const Challenge& challenge) {
  int32_t ok = 0;
  Qualities* q = GetQualitiesForChallenge(prover, challenge.data(), &ok, -1);
  EXPECT_EQ(ok, 1);
  std::vector<Bytes> out;
  if (q == nullptr) return out;
  for (int32_t i = 0; i < q->nLen; ++i) out.emplace_back(getQualitiesIndex(q, i), getQualitiesIndex(q, i) + 32);
  releaseQualities(q);
  return out;
}

Bytes FullProof(DiskProver* prover, const Challenge& challenge, uint32_t index, int32_t* bits) {
  Bytes proof(8 * kK, 0);
  *bits = GetFullProof(prover, challenge.data(), index, proof.data(), -1);
  return proof;
}

int32_t Validate(const Challenge& challenge, const Bytes& proof, Bytes* quality) {
  quality->assign(32, 0);
  return ValidateProof(PlotId().data(), kK, challenge.data(), proof.data(), static_cast<uint16_t>(proof.size()),
                       quality->data());
}

TEST(FullProof, PlotterAgreesWithLookupProofAndVerification) {
  ASSERT_GT(S().plotter().F7().size(), 50000u);
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    DiskProver* prover = Open(S().Write("v" + std::to_string(version) + ".plot", version, 0));
    ASSERT_NE(prover, nullptr);
    for (uint64_t p : S().Sample(24)) {
      for (uint8_t byte31 : {0x00, 0x1f, 0x20, 0x0b}) {
        const Challenge challenge = S().plotter().ChallengeFor(S().plotter().F7()[p], byte31, p);
        const std::vector<uint64_t> positions = S().plotter().LookupPositions(challenge);
        const auto at = std::find(positions.begin(), positions.end(), p);
        ASSERT_NE(at, positions.end());
        const uint32_t index = static_cast<uint32_t>(at - positions.begin());

        const std::vector<Bytes> qualities = QualitiesOf(prover, challenge);
        ASSERT_EQ(qualities.size(), positions.size());
        const auto expectedQuality = S().plotter().Quality(p, challenge);
        EXPECT_EQ(qualities[index], Bytes(expectedQuality.begin(), expectedQuality.end()));

        int32_t bits = 0;
        const Bytes proof = FullProof(prover, challenge, index, &bits);
        EXPECT_EQ(bits, 64 * kK);
        EXPECT_EQ(proof, S().plotter().ProofBytes(p));

        Bytes quality;
        EXPECT_EQ(Validate(challenge, proof, &quality), 1);
        EXPECT_EQ(quality, qualities[index]);
      }
    }
  }
}

TEST(FullProof, TamperedProofsFail) {
  const uint64_t p = S().Sample(1)[0];
  const Challenge challenge = S().plotter().ChallengeFor(S().plotter().F7()[p], 0x05, 1);
  const Bytes proof = S().plotter().ProofBytes(p);
  Bytes quality;
  ASSERT_EQ(Validate(challenge, proof, &quality), 1);

  // The first two x values exchanged.
  const std::vector<uint64_t> xs = S().plotter().Proof(p);
  std::vector<uint64_t> swapped = xs;
  std::swap(swapped[0], swapped[1]);
  Bytes swappedBytes(8 * kK, 0);
  for (size_t i = 0; i < 64; ++i) {
    for (uint32_t b = 0; b < kK; ++b) {
      if ((swapped[i] >> (kK - 1 - b)) & 1) swappedBytes[(i * kK + b) / 8] |= 0x80 >> ((i * kK + b) % 8);
    }
  }
  Bytes untouched(32, 0xee), out = untouched;
  EXPECT_EQ(ValidateProof(PlotId().data(), kK, challenge.data(), swappedBytes.data(), 8 * kK, out.data()), 0);
  EXPECT_EQ(out, untouched);

  // A flipped bit within the challenge's first k bits fails; beyond them it does not matter.
  Challenge flipped = challenge;
  flipped[2] ^= 0x80;  // bit 16, the last of the first 17
  EXPECT_EQ(Validate(flipped, proof, &quality), 0);
  Challenge beyond = challenge;
  beyond[2] ^= 0x40;  // bit 17
  EXPECT_EQ(Validate(beyond, proof, &quality), 1);

  // Lengths of 8k - 1 and 8k + 1 bytes.
  Bytes shorter(proof.begin(), proof.end() - 1), longer = proof;
  longer.push_back(0);
  out = untouched;
  EXPECT_EQ(ValidateProof(PlotId().data(), kK, challenge.data(), shorter.data(), 8 * kK - 1, out.data()), 0);
  EXPECT_EQ(ValidateProof(PlotId().data(), kK, challenge.data(), longer.data(), 8 * kK + 1, out.data()), 0);
  EXPECT_EQ(out, untouched);

  // k above what the f functions support: refused, not crashed.
  EXPECT_EQ(ValidateProof(PlotId().data(), 51, challenge.data(), proof.data(), 8 * 51, out.data()), 0);
}

// A check right after ordering takes the matches and f7 that ordering noted;
// it must answer as a check on a thread that ordered nothing.
TEST(FullProof, CheckAfterOrderingAnswersAsAFreshCheck) {
  const uint64_t p = S().Sample(2)[1];
  const Challenge challenge = S().plotter().ChallengeFor(S().plotter().F7()[p], 0x0b, p);
  std::vector<uint64_t> genuine = S().plotter().Leaves(p);
  std::vector<uint64_t> tampered = genuine;
  tampered[5] ^= 1;
  std::array<uint8_t, 32> otherId = PlotId();
  otherId[0] ^= 1;

  for (const std::vector<uint64_t>* values : {&genuine, &tampered}) {
    std::vector<BitsGeneric<SmallVector>> leaves;
    for (uint64_t v : *values) leaves.push_back(BitsGeneric<SmallVector>::FromValue(v, kK));
    for (const auto& id : {PlotId(), otherId}) {
      Bytes proof(8 * kK, 0);
      BitsGeneric<WordVector> bits;
      for (const auto& value : ReorderToProofOrder(kK, PlotId(), leaves)) bits.Append(value);
      bits.WriteBytes(proof.data());

      Bytes quality(32, 0), fresh(32, 0);
      const int32_t after = ValidateProof(id.data(), kK, challenge.data(), proof.data(), 8 * kK, quality.data());
      int32_t alone = -1;
      std::thread([&] {
        alone = ValidateProof(id.data(), kK, challenge.data(), proof.data(), 8 * kK, fresh.data());
      }).join();
      EXPECT_EQ(after, alone);
      EXPECT_EQ(quality, fresh);
      EXPECT_EQ(after, values == &genuine && id == PlotId() ? 1 : 0);
    }
  }
}

// Leaves whose pairs do not match, checked against a challenge made from the
// f7 their proof order gives: only the matching rule can reject them, so the
// check right after ordering must heed the matches that ordering noted.
TEST(FullProof, CheckAfterOrderingRejectsPairsThatDoNotMatch) {
  std::vector<uint64_t> values = S().plotter().Leaves(S().Sample(2)[1]);
  values[5] ^= 1;
  std::vector<BitsGeneric<SmallVector>> leaves;
  for (uint64_t v : values) leaves.push_back(BitsGeneric<SmallVector>::FromValue(v, kK));
  std::vector<uint64_t> xs;
  for (const auto& value : ReorderToProofOrder(kK, PlotId(), leaves)) xs.push_back(value.ToUint64());
  ASSERT_EQ(xs.size(), 64u);

  // f7 of the proof order, every pair evaluated whether it matches or not.
  const F1Evaluator f1(kK, PlotId().data());
  std::vector<uint64_t> ys;
  std::vector<Metadata> metadata;
  for (uint64_t x : xs) {
    ys.push_back(f1.ComputeF1(x));
    metadata.push_back(Metadata::FromX(x, kK));
  }
  int mismatches = 0;
  for (uint8_t table = 2; table <= 7; ++table) {
    const FxEvaluator fx(kK, table);
    for (size_t j = 0; 2 * j < ys.size(); ++j) {
      mismatches += IsMatch(ys[2 * j], ys[2 * j + 1]) ? 0 : 1;
      ys[j] = fx.Evaluate(ys[2 * j], metadata[2 * j], metadata[2 * j + 1], &metadata[j]);
    }
    ys.resize(ys.size() / 2);
  }
  ASSERT_GT(mismatches, 0);
  const Challenge challenge = S().plotter().ChallengeFor(ys[0] >> kYExtraBits, 0x0b, 7);

  Bytes proof(8 * kK, 0);
  BitsGeneric<WordVector> bits;
  for (uint64_t x : xs) bits.Append(BitsGeneric<WordVector>::FromValue(x, kK));
  bits.WriteBytes(proof.data());
  const Bytes untouched(32, 0xee);
  Bytes after = untouched, fresh = untouched;
  EXPECT_EQ(ValidateProof(PlotId().data(), kK, challenge.data(), proof.data(), 8 * kK, after.data()), 0);
  int32_t alone = -1;
  std::thread([&] {
    alone = ValidateProof(PlotId().data(), kK, challenge.data(), proof.data(), 8 * kK, fresh.data());
  }).join();
  EXPECT_EQ(alone, 0);
  EXPECT_EQ(after, untouched);
  EXPECT_EQ(fresh, untouched);
}

std::string g_lastLog;
void RecordLog(const char* text) { g_lastLog = text; }

TEST(FullProof, IndexPastTheMatches) {
  DiskProver* prover = Open(S().Write("past.plot", 2, 0));
  ASSERT_NE(prover, nullptr);
  const uint64_t p = S().Sample(1)[0];
  const Challenge challenge = S().plotter().ChallengeFor(S().plotter().F7()[p], 0, 2);
  const uint32_t count = static_cast<uint32_t>(S().plotter().LookupPositions(challenge).size());
  RegisterLogCallback(RecordLog);
  ::testing::internal::CaptureStdout();
  Bytes buffer(8 * kK, 0x77);
  EXPECT_EQ(GetFullProof(prover, challenge.data(), count, buffer.data(), 0), 0);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  RegisterLogCallback(nullptr);
  EXPECT_EQ(buffer, Bytes(8 * kK, 0x77));
  EXPECT_EQ(g_lastLog, "No proof of space for this challenge");
  EXPECT_EQ(printed, "_GetFullProof exception : No proof of space for this challenge\n");
  int32_t bits = 0;
  EXPECT_EQ(FullProof(prover, challenge, count - 1, &bits), S().plotter().ProofBytes(
      S().plotter().LookupPositions(challenge).back()));
}

// The proof callback answers from the plotter's ground truth.
uint8_t g_level = 0;
uint64_t g_position = 0;
int32_t g_result = 1;
size_t g_written = 64;
std::vector<uint64_t> g_seenCompressed;

int32_t AnswerProof(GRCompressedProofRequest* request) {
  const auto answer = S().plotter().CompressedProof(g_level, g_position);
  g_seenCompressed.assign(request->compressedProof, request->compressedProof + 32);
  EXPECT_EQ(request->compressionLevel, g_level);
  EXPECT_EQ(std::memcmp(request->plotId, PlotId().data(), 32), 0);
  for (size_t i = 0; i < g_written; ++i) request->fullProof[i] = answer.full[i];
  return g_result;
}

TEST(FullProof, CompressedPlotsThroughTheProofCallback) {
  RegisterProofForChallengeCallback(AnswerProof);
  for (uint8_t level : {1, 5, 7, 8, 9}) {
    SCOPED_TRACE(int(level));
    DiskProver* prover = Open(S().Write("c" + std::to_string(level) + ".plot", 2, level));
    ASSERT_NE(prover, nullptr);
    g_level = level;
    g_result = 1;
    g_written = 64;
    g_position = S().Sample(3)[2];
    const Challenge challenge = S().plotter().ChallengeFor(S().plotter().F7()[g_position], 0x11, 3);
    const auto positions = S().plotter().LookupPositions(challenge);
    const uint32_t index = static_cast<uint32_t>(std::find(positions.begin(), positions.end(), g_position) -
                                                 positions.begin());
    int32_t bits = 0;
    const Bytes proof = FullProof(prover, challenge, index, &bits);
    EXPECT_EQ(bits, 64 * kK);
    EXPECT_EQ(proof, S().plotter().ProofBytes(g_position));
    // Levels 1 to 7 send 32 values, 8 and 9 sixteen and sixteen zero slots.
    EXPECT_EQ(g_seenCompressed, S().plotter().CompressedProof(level, g_position).compressed);
    if (level >= 8) {
      EXPECT_EQ(std::count(g_seenCompressed.begin() + 16, g_seenCompressed.end(), 0u), 16);
    }

    // A failing callback, then the next call proceeds normally.
    g_result = 0;
    ::testing::internal::CaptureStdout();
    FullProof(prover, challenge, index, &bits);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "_GetFullProof exception : GRResult is not GRResult_OK.\n");
    EXPECT_EQ(bits, 0);
    g_result = 1;
    // An answer with fewer values keeps the prover's slots: the proof no longer verifies.
    g_written = 40;
    const Bytes partial = FullProof(prover, challenge, index, &bits);
    EXPECT_EQ(bits, 64 * kK);
    Bytes quality;
    EXPECT_EQ(Validate(challenge, partial, &quality), 0);
  }
  RegisterProofForChallengeCallback(nullptr);
  DiskProver* prover = Open(S().Write("none.plot", 2, 3));
  ::testing::internal::CaptureStdout();
  int32_t bits = 0;
  const Challenge challenge = S().plotter().ChallengeFor(S().plotter().F7()[S().Sample(1)[0]], 0, 4);
  FullProof(prover, challenge, 0, &bits);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "_GetFullProof exception : GRResult is not GRResult_OK.\n");
  EXPECT_EQ(bits, 0);
}

// Proof order when two siblings' f values are equal. Crafted at k = 12 with
// plot id 0, 1, ..., 31: f1(1563) < f1(1564) and f1(1675) < f1(1676), so
// both pairs keep their order in table 2, and the two pairs' f2 values are
// equal (46478). In table 3 the right pair must then come first. Every
// 4-run of the leaves is the same, so the runs above meet identical siblings
// and the expected order is that one 4-run, repeated.
TEST(ProofOrder, EqualFValuesPutTheRightEntryFirst) {
  constexpr uint8_t k = 12;
  std::array<uint8_t, 32> id{};
  for (int i = 0; i < 32; ++i) id[i] = static_cast<uint8_t>(i);

  // The fixture's premise, from the f functions themselves.
  using Bits = BitsGeneric<SmallVector>;
  const F1Evaluator f1(k, id.data());
  const FxEvaluator f2(k, 2);
  auto x = [](uint64_t v) { return Bits::FromValue(v, k); };
  ASSERT_LT(f1.ComputeF1(x(1563)).ToUint64(), f1.ComputeF1(x(1564)).ToUint64());
  ASSERT_LT(f1.ComputeF1(x(1675)).ToUint64(), f1.ComputeF1(x(1676)).ToUint64());
  const uint64_t left = f2.Evaluate(f1.ComputeF1(x(1563)), x(1563), x(1564)).first.ToUint64();
  const uint64_t right = f2.Evaluate(f1.ComputeF1(x(1675)), x(1675), x(1676)).first.ToUint64();
  ASSERT_EQ(left, 46478u);
  ASSERT_EQ(right, left);

  std::vector<Bits> leaves;
  std::vector<uint64_t> expected;
  for (int run = 0; run < 16; ++run) {
    for (uint64_t v : {1563, 1564, 1675, 1676}) leaves.push_back(x(v));
    for (uint64_t v : {1675, 1676, 1563, 1564}) expected.push_back(v);
  }
  std::vector<uint64_t> ordered;
  for (const auto& value : ReorderToProofOrder(k, id, leaves)) ordered.push_back(value.ToUint64());
  EXPECT_EQ(ordered, expected);
}

}  // namespace
}  // namespace kestrane::prover
