// Compressed plots farmed through the decompression servers: the prover's
// callbacks, the bridge, the client and two stand-in servers answering from
// the test plotter's ground truth.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/log/log.h"
#include "pkg/plots/bridge.h"
#include "prover/disk_prover.h"
#include "prover/flat.h"
#include "rpc/client/client.h"
#include "testing/grpc/fake_decompressor.h"
#include "testing/genuine_plot.h"
#include "testing/log_capture.h"

namespace kestrane::client {
namespace {

using Bytes = std::vector<uint8_t>;
using Id = std::array<uint8_t, 32>;
using testkit::TestPlotter;

// With k = 17 a proof is 64 * 17 = 1088 bits, which is 136 bytes.
constexpr uint8_t kK = 17;

// Builds the answers a fake server gives for these positions. Each 128-bit line point is split
// into high and low 64-bit halves, and is stored with x1 and x2 and the compressed/full proof
// pair. Every entry is keyed by plot id and level.
testkit::GroundTruth TruthFor(const TestPlotter& plotter, uint8_t level, const std::vector<uint64_t>& positions,
                              const Id& challenge) {
  testkit::GroundTruth truth;
  const std::string id(plotter.id().begin(), plotter.id().end());
  for (uint64_t p : positions) {
    const auto q = plotter.CompressedQuality(level, p, challenge);
    truth.qualities.push_back({id, level, static_cast<uint64_t>(q.linePoint0 >> 64), static_cast<uint64_t>(q.linePoint0),
                               static_cast<uint64_t>(q.linePoint1 >> 64), static_cast<uint64_t>(q.linePoint1), q.x1,
                               q.x2});
    auto a = plotter.CompressedProof(level, p);
    truth.proofs.push_back({id, level, std::move(a.compressed), std::move(a.full)});
  }
  return truth;
}

TEST(CompressedPlot, QualitiesAndProofsThroughTheServers) {
  const testkit::GenuinePlot& plot = testkit::GenuinePlot::Of(kK);
  const TestPlotter& plotter = plot.plotter();
  // Installs the bridge handlers; each level clears them at the end of its iteration.
  plots::SetCallback();
  testkit::LogCapture log;

  // Positions with more than one proof show the per-proof requests best.
  uint64_t p = plotter.FindablePosition(0);
  // The search starts from the first findable position's challenge. It moves to later findable
  // positions until a challenge has at least two proofs or F7 runs out; setting from = q makes the
  // next try start after q. If no such challenge exists, the last one tried is kept and must still
  // have one proof.
  Id challenge = plotter.ChallengeFor(plotter.F7()[p], 0x11, 3);
  for (uint64_t from = p + 1; plotter.LookupPositions(challenge).size() < 2 && from < plotter.F7().size(); ++from) {
    const uint64_t q = plotter.FindablePosition(from);
    if (q >= plotter.F7().size()) break;
    challenge = plotter.ChallengeFor(plotter.F7()[q], 0x11, 3);
    from = q;
  }
  const std::vector<uint64_t> positions = plotter.LookupPositions(challenge);
  ASSERT_FALSE(positions.empty());

  for (uint8_t level : {3, 9}) {
    SCOPED_TRACE(int(level));
    const std::string path = plot.Write("c" + std::to_string(level) + ".plot", 2, level);

    testkit::FakeDecompressor a("A"), b("B");
    for (auto* s : {&a, &b}) {
      // Both servers hold the same truth, so whichever server's turn it is can answer any request.
      s->SetGroundTruth(TruthFor(plotter, level, positions, challenge));
      ASSERT_TRUE(s->Start());
    }
    Client client;
    ASSERT_FALSE(client.Init({a.Address(), b.Address()}));

    char error[1024] = {};
    // Handles live for the process in the miner; the test releases its own.
    const std::unique_ptr<prover::DiskProver> owner(CreateDiskProver(path.c_str(), error));
    auto* prover = owner.get();
    ASSERT_NE(prover, nullptr) << error;

    int32_t ok = 0;
    Qualities* q = GetQualitiesForChallenge(prover, challenge.data(), &ok, -1);
    ASSERT_EQ(ok, 1);
    ASSERT_NE(q, nullptr);
    // One quality for each proof position, in the order LookupPositions gives.
    ASSERT_EQ(static_cast<size_t>(q->nLen), positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
      const Id want = plotter.Quality(positions[i], challenge);
      EXPECT_EQ(Bytes(getQualitiesIndex(q, static_cast<int32_t>(i)), getQualitiesIndex(q, static_cast<int32_t>(i)) + 32),
                Bytes(want.begin(), want.end()));
    }
    releaseQualities(q);

    for (size_t i = 0; i < positions.size(); ++i) {
      Bytes proof(8 * kK);
      // The return value counts bits (64 * k = 1088), while the buffer holds the same proof as 8 *
      // k = 136 bytes.
      ASSERT_EQ(GetFullProof(prover, challenge.data(), static_cast<uint32_t>(i), proof.data(), -1), 64 * kK);
      EXPECT_EQ(proof, plotter.ProofBytes(positions[i]));
      Bytes quality(32);
      // The proof is checked again by the validator, independently of the byte comparison with the
      // plotter.
      EXPECT_EQ(ValidateProof(plotter.id().data(), kK, challenge.data(), proof.data(), static_cast<uint16_t>(proof.size()),
                              quality.data()),
                1);
    }
    // One rotation over both servers for both kinds of request.
    const uint64_t calls = a.QualitiesCalls() + a.ProofCalls() + b.QualitiesCalls() + b.ProofCalls();
    // Each position costs at least one qualities call and one proof call. The shared rotation then
    // keeps A's share between floor and ceiling of half: for 5 calls, A took 2 or 3.
    EXPECT_GE(calls, 2 * positions.size());
    EXPECT_LE(a.QualitiesCalls() + a.ProofCalls(), (calls + 1) / 2);
    EXPECT_GE(a.QualitiesCalls() + a.ProofCalls(), calls / 2);

    // A server that is gone: its turns fail and the lookup reports no usable proof.
    a.Stop();
    b.Stop();
    Bytes proof(8 * kK);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(GetFullProof(prover, challenge.data(), 0, proof.data(), -1), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.Has("level=error"));
    log.Clear();
    // Both handlers are cleared so the next level starts with nothing installed from this
    // iteration.
    plots::SetQualityCallback(nullptr);
    plots::SetProofCallback(nullptr);
  }
}

}  // namespace
}  // namespace kestrane::client
