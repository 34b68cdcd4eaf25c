/*
 * Tests the flat interface through its visible effects. These are the stdout line, the log
 * callback's messages, and the caller's error buffer. The fixture fills the buffer with '#' before
 * each test, so any write can be detected. TearDown clears the log callback so later tests do not
 * append to the vectors. The tests cover error reporting, callback replacement, header accessors
 * on a hand-built plot file, and releasing a qualities record.
 */
#include "prover/flat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "prover/disk_prover.h"
#include "prover/exception_boundary.h"
#include "testing/temp_dir.h"

namespace kestrane::prover {
namespace {

// Collect each message sent to the two log callbacks, so a test can tell which callback was
// active.
std::vector<std::string> g_first;
std::vector<std::string> g_second;
void LogFirst(const char* text) { g_first.emplace_back(text); }
void LogSecond(const char* text) { g_second.emplace_back(text); }

class FlatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_first.clear();
    g_second.clear();
    std::memset(buffer_, '#', sizeof buffer_);
  }
  void TearDown() override { RegisterLogCallback(nullptr); }

  bool BufferUntouched() const {
    for (char c : buffer_) {
      if (c != '#') return false;
    }
    return true;
  }

  char buffer_[1024];
};

TEST_F(FlatTest, NullOrEmptyPathDoesNothing) {
  RegisterLogCallback(LogFirst);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(CreateDiskProver(nullptr, buffer_), nullptr);
  EXPECT_EQ(CreateDiskProver("", buffer_), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(BufferUntouched());
  EXPECT_TRUE(g_first.empty());
}

TEST_F(FlatTest, LongMessageIsCutOnlyInTheBuffer) {
  testkit::TempDir dir;
  // The 2000-character path makes the error message longer than the 1024-byte buffer.
  const std::string path = dir.path() + "/" + std::string(2000, 'p');
  const std::string message = "Invalid file " + path;
  RegisterLogCallback(LogFirst);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(CreateDiskProver(path.c_str(), buffer_), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "DiskProver exception : " + message + "\n");
  // The buffer keeps the first 1023 characters and a terminator, while stdout and the log callback
  // get the full message.
  EXPECT_EQ(std::string(buffer_, 1023), message.substr(0, 1023));
  EXPECT_EQ(buffer_[1023], '\0');
  EXPECT_EQ(g_first, std::vector<std::string>{message});
}

TEST_F(FlatTest, NoLogCallbackStillPrints) {
  RegisterLogCallback(nullptr);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(CreateDiskProver("/nonexistent/x.plot", buffer_), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "DiskProver exception : Invalid file /nonexistent/x.plot\n");
  EXPECT_STREQ(buffer_, "Invalid file /nonexistent/x.plot");
}

TEST_F(FlatTest, RegisteringAgainReplaces) {
  RegisterLogCallback(LogFirst);
  RegisterLogCallback(LogSecond);
  LogMessage("hello");
  EXPECT_TRUE(g_first.empty());
  EXPECT_EQ(g_second, std::vector<std::string>{"hello"});

  // q2 returns 2, which is not GRResult_OK, so the result shows which registration is active.
  auto q1 = [](GRCompressedQualitiesRequest*) -> int32_t { return 1; };
  auto q2 = [](GRCompressedQualitiesRequest*) -> int32_t { return 2; };
  RegisterQualitiesXPairCallback(q1);
  RegisterQualitiesXPairCallback(q2);
  EXPECT_EQ(g_qualitiesCallback.load()(nullptr), 2);
  auto p1 = [](GRCompressedProofRequest*) -> int32_t { return 1; };
  RegisterProofForChallengeCallback(p1);
  EXPECT_EQ(g_proofCallback.load()(nullptr), GRResult_OK);
  // Reset both slots so no other test sees these callbacks.
  RegisterQualitiesXPairCallback(nullptr);
  RegisterProofForChallengeCallback(nullptr);
}

TEST_F(FlatTest, EmptyMemoAndHeaderAccessors) {
  // Builds a minimal plot header: a 4-byte magic, 4 more bytes, a 32-byte id of 0x11, k, a
  // two-byte memo length of zero, and five flag and level bytes.
  std::vector<uint8_t> b = {'P', 'L', 'O', 'T', 2, 0, 0, 0};
  b.resize(b.size() + 32, 0x11);
  b.push_back(20);        // k
  b.push_back(0);         // memo length 0
  b.push_back(0);
  for (uint8_t f : {1, 0, 0, 0, 9}) b.push_back(f);  // flags bit 0, level 9
  // c2 is the file position just past the ten 8-byte big-endian slots. Slots 9 and 10 point to c2
  // and c2 + 6, and the six trailing zero bytes fill that span.
  const size_t c2 = b.size() + 80;
  for (int slot = 1; slot <= 10; ++slot) {
    const uint64_t v = slot == 9 ? c2 : slot == 10 ? c2 + 6 : 0;
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  b.resize(b.size() + 6, 0);
  testkit::TempDir dir;
  const std::string path = dir.Write("m.plot", b);
  // CreateDiskProver allocates with new, so a unique_ptr can delete the handle.
  const std::unique_ptr<DiskProver> owner(CreateDiskProver(path.c_str(), buffer_));
  DiskProver* p = owner.get();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(BufferUntouched());
  EXPECT_EQ(GetMemoSize(p), 0u);
  uint8_t memo[4] = {7, 7, 7, 7};
  GetMemo(p, memo);
  EXPECT_EQ(memo[0], 7);
  EXPECT_EQ(GetSize(p), 20);
  EXPECT_EQ(GetCompressionLevel(p), 9);
  EXPECT_STREQ(GetPlotFileName(p), path.c_str());
}

TEST_F(FlatTest, ExceptionsWithoutMessageUseFixedTexts) {
  RegisterLogCallback(LogFirst);
  for (const char* entry : {"DiskProver", "GetQualitiesForChallenge", "_GetFullProof"}) {
    ::testing::internal::CaptureStdout();
    // A thrown value that is not an exception carries no message, so the boundary prints and logs
    // a fixed "... exception" text. The buffer stays untouched even though one is passed.
    EXPECT_FALSE(RunAtBoundary(entry, buffer_, [] { throw 42; }));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(entry) + " ... exception : \n");
  }
  EXPECT_TRUE(BufferUntouched());
  EXPECT_EQ(g_first, (std::vector<std::string>{"DiskProver ... exception", "GetQualitiesForChallenge ... exception",
                                               "_GetFullProof ... exception"}));
}

TEST_F(FlatTest, BoundaryWithoutBufferAndOnSuccess) {
  RegisterLogCallback(LogFirst);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(RunAtBoundary("GetQualitiesForChallenge", buffer_, [] {}));
  // The first call succeeds and reports nothing; the second has no buffer to write, so only stdout
  // and the log see "boom".
  EXPECT_FALSE(RunAtBoundary("GetQualitiesForChallenge", nullptr, [] { throw std::logic_error("boom"); }));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "GetQualitiesForChallenge exception : boom\n");
  EXPECT_TRUE(BufferUntouched());
  EXPECT_EQ(g_first, std::vector<std::string>{"boom"});
}

TEST_F(FlatTest, QualitiesRecordAccessAndRelease) {
  // Allocated the way GetQualitiesForChallenge allocates; a null string is skipped.
  auto* first = new uint8_t[32];
  for (int i = 0; i < 32; ++i) first[i] = static_cast<uint8_t>(i);
  auto* q = new Qualities{2, new uint8_t*[2]{first, nullptr}};
  EXPECT_EQ(GetQualitiesCount(q), 2);
  EXPECT_EQ(getQualitiesIndex(q, 0), first);
  uint8_t out[8] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
  // Copies 5 bytes, leaving the rest of out at 0xee.
  CopyQuality(q, 0, out, 5);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0, 1, 2, 3, 4, 0xee, 0xee, 0xee}));
  releaseQualities(q);  // the sanitizer build checks each allocation is freed once
}

TEST_F(FlatTest, PrintVersionWritesTheVersionLine) {
  ::testing::internal::CaptureStdout();
  PrintVersion();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Ver: 1.0.1.6\n");
}

}  // namespace
}  // namespace kestrane::prover
