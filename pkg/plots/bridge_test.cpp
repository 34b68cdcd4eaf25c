/*
 * Tests the bridge through the C trampolines, the way the prover calls it. A fixture builds
 * qualities and proof records over fixed plot-id and challenge bytes. Each test installs a handler
 * lambda, calls a trampoline on a record and checks what the handler saw, what it returned and
 * what was written back. The tests cover registration, no-handler and throwing-handler cases, log
 * formatting and the bounds of the accessors.
 */
#include "pkg/plots/bridge.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/log/log.h"
#include "pkg/plots/bridge_flat.h"
#include "testing/log_capture.h"

namespace kestrane::plots {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 32; ++i) {
      plotId_[i] = static_cast<uint8_t>(i);
      challenge_[i] = static_cast<uint8_t>(0xa0 + i);
    }
    // Handlers are process-wide and the lambdas capture locals by reference, so clearing them on
    // both sides keeps one test's handler from running in the next.
    SetQualityCallback(nullptr);
    SetProofCallback(nullptr);
  }
  void TearDown() override {
    SetQualityCallback(nullptr);
    SetProofCallback(nullptr);
  }

  ::GRCompressedQualitiesRequest QualitiesRecord(uint32_t level) {
    ::GRCompressedQualitiesRequest r{};
    r.plotId = plotId_;
    r.challenge = challenge_;
    r.compressionLevel = level;
    r.linePoints[0] = {11, 12};
    r.linePoints[1] = {13, 14};
    r.x1 = 77;
    r.x2 = 88;
    return r;
  }

  ::GRCompressedProofRequest ProofRecord(uint32_t level) {
    ::GRCompressedProofRequest r{};
    // Slots 0..31 get 1000+i and 32..63 get 0. The accessor test reads 1000 and 1031 back through
    // getCompressedProof, so these writes are what the tests see as the 32 compressed words.
    for (int i = 0; i < 64; ++i) r.fullProof[i] = i < 32 ? 1000 + i : 0;
    r.compressionLevel = level;
    r.plotId = plotId_;
    return r;
  }

  uint8_t plotId_[32];
  uint8_t challenge_[32];
};

TEST_F(BridgeTest, SetCallbackRegistersTheTrampolines) {
  SetCallback();
  // Compares the stored function pointers with the trampolines' addresses, so this checks
  // registration only and calls nothing.
  EXPECT_EQ(g_qualitiesCallback.load(), &cbQualitiesXPair);
  EXPECT_EQ(g_proofCallback.load(), &cbProofForChallenge);
  EXPECT_EQ(g_logCallback.load(), &cbLibLog);
}

TEST_F(BridgeTest, NoHandlerLeavesRecordsUntouched) {
  auto q = QualitiesRecord(3);
  // With no handler the trampoline returns 0 and leaves 77 and 88 in place.
  EXPECT_EQ(cbQualitiesXPair(&q), 0);
  EXPECT_EQ(q.x1, 77u);
  EXPECT_EQ(q.x2, 88u);

  auto p = ProofRecord(3);
  const auto before = p;
  EXPECT_EQ(cbProofForChallenge(&p), 0);
  EXPECT_EQ(std::memcmp(p.fullProof, before.fullProof, sizeof p.fullProof), 0);
}

TEST_F(BridgeTest, QualitiesResultsAndAnswers) {
  struct Case {
    int32_t result;
    bool setsAnswer;
    uint64_t wantX1, wantX2;
  };
  // With a handler, X1 and X2 are copied back whatever the result. A handler that sets nothing
  // still overwrites 77 and 88 with the zeros its copy started with, and 0, 1 and 7 all pass
  // through unchanged.
  const Case cases[] = {{1, true, 5, 9}, {0, false, 0, 0}, {7, false, 0, 0}, {7, true, 5, 9}};
  for (const auto& c : cases) {
    // Registered again on each pass, because the lambda reads the current case through its
    // reference capture.
    SetQualityCallback([&](GRCompressedQualitiesRequest& r) {
      if (c.setsAnswer) {
        r.X1 = 5;
        r.X2 = 9;
      }
      return c.result;
    });
    auto q = QualitiesRecord(1);
    EXPECT_EQ(cbQualitiesXPair(&q), c.result);
    EXPECT_EQ(q.x1, c.wantX1) << c.result;
    EXPECT_EQ(q.x2, c.wantX2) << c.result;
  }
}

TEST_F(BridgeTest, QualitiesRequestCopiesEverything) {
  for (uint32_t level : {5u, 9u}) {
    GRCompressedQualitiesRequest seen;
    SetQualityCallback([&](GRCompressedQualitiesRequest& r) {
      // The handler keeps a full copy, so the checks below read vectors that outlive the call.
      seen = r;
      return 1;
    });
    auto q = QualitiesRecord(level);
    ASSERT_EQ(cbQualitiesXPair(&q), 1);
    EXPECT_EQ(seen.PlotId, std::vector<uint8_t>(plotId_, plotId_ + 32));
    EXPECT_EQ(seen.Challenge, std::vector<uint8_t>(challenge_, challenge_ + 32));
    // The level arrives as a signed 32-bit value in the handler's request.
    EXPECT_EQ(seen.CompressionLevel, static_cast<int32_t>(level));
    // Both line points arrive, whatever the level.
    EXPECT_EQ(seen.LinePoints[0].Hi, 11u);
    EXPECT_EQ(seen.LinePoints[0].Lo, 12u);
    EXPECT_EQ(seen.LinePoints[1].Hi, 13u);
    EXPECT_EQ(seen.LinePoints[1].Lo, 14u);
    // The handler's X1 and X2 start at 0, not at the record's 77 and 88.
    EXPECT_EQ(seen.X1, 0u);
    EXPECT_EQ(seen.X2, 0u);
  }
}

TEST_F(BridgeTest, ProofValuesWrittenBack) {
  struct Case {
    size_t count;
    int32_t result;
  };
  // 64 fills every slot, 40 leaves slots 40..63 as before and 70 shows that only 64 values land. 0
  // with result 0 writes nothing, and 63 with result 3 shows that a result other than 1 still
  // passes through.
  for (const Case c : {Case{64, 1}, Case{40, 1}, Case{70, 1}, Case{0, 0}, Case{63, 3}}) {
    GRCompressedProofRequest seen;
    SetProofCallback([&](GRCompressedProofRequest& r) {
      seen = r;
      for (size_t i = 0; i < c.count; ++i) r.FullProof.push_back(5000 + i);
      return c.result;
    });
    auto p = ProofRecord(9);
    const auto before = p;
    EXPECT_EQ(cbProofForChallenge(&p), c.result);

    ASSERT_EQ(seen.CompressedProof.size(), 32u);
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(seen.CompressedProof[i], 1000 + i);
    EXPECT_EQ(seen.CompressionLevel, 9);
    EXPECT_EQ(seen.PlotId, std::vector<uint8_t>(plotId_, plotId_ + 32));
    // The handler starts from an empty FullProof and appends to it.
    EXPECT_TRUE(seen.FullProof.empty());

    for (size_t i = 0; i < 64; ++i) {
      // For count 40: slot 10 wants 5010, and slot 45 wants before.fullProof[45], which is 0.
      const uint64_t want = i < c.count ? 5000 + i : before.fullProof[i];
      EXPECT_EQ(p.fullProof[i], want) << "count " << c.count << " slot " << i;
    }
    EXPECT_EQ(p.compressionLevel, 9u);
    // The record's own fields and plotId pointer come back unchanged after the write-back.
    EXPECT_EQ(p.plotId, plotId_);
  }
}

TEST_F(BridgeTest, ThrowingHandlerIsAFailedRequest) {
  SetQualityCallback([](GRCompressedQualitiesRequest&) -> int32_t { throw std::runtime_error("boom"); });
  SetProofCallback([](GRCompressedProofRequest&) -> int32_t { throw std::runtime_error("boom"); });
  auto q = QualitiesRecord(2);
  EXPECT_EQ(cbQualitiesXPair(&q), 0);
  auto p = ProofRecord(2);
  EXPECT_EQ(cbProofForChallenge(&p), 0);
}

TEST_F(BridgeTest, LogTextIsTheWholeMessage) {
  testkit::LogCapture log;
  // The format specifiers must survive verbatim, so the text is logged as a plain message at error
  // level, never used as a format.
  cbLibLog("100%s done %d");
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=error"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("msg=\"100%s done %d\""), std::string::npos) << lines[0];
}

TEST_F(BridgeTest, Accessors) {
  auto p = ProofRecord(1);
  EXPECT_EQ(getCompressedProof(&p, 0), 1000u);
  EXPECT_EQ(getCompressedProof(&p, 31), 1031u);
  // Index 32 and index -1 both fall outside 0..31 and read 0.
  EXPECT_EQ(getCompressedProof(&p, 32), 0u);
  EXPECT_EQ(getCompressedProof(&p, -1), 0u);
  setFullProof(&p, 63, 42);
  setFullProof(&p, 64, 43);  // out of the record: ignored
  EXPECT_EQ(p.fullProof[63], 42u);

  int a = 1, b = 2;
  void* slots[2] = {nullptr, nullptr};
  // Slots are set out of order to show that each index addresses its own slot.
  setPointerAt(slots, 1, &b);
  setPointerAt(slots, 0, &a);
  EXPECT_EQ(getPointerAt(slots, 0), &a);
  EXPECT_EQ(getPointerAt(slots, 1), &b);
}

}  // namespace
}  // namespace kestrane::plots
