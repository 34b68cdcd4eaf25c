/*
 * Tests entropy decoding of park deltas: the normalized counts for each R against a golden file,
 * the zero fill and error names of DecodeDeltasAns, and the process-wide table cache under
 * concurrent first use and for NaN. Blocks come from the test encoder in testing/fse_encoder.h, so
 * each round trip checks the decoder against an encoder. Cache checks hold g_ansTableCache.mutex
 * and look entries up by the bit pattern of R, which is how the cache keys them.
 */
#include "prover/ans_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "prover/exceptions.h"
#include "testing/fse_encoder.h"

namespace kestrane::prover {
namespace {

std::filesystem::path TestDataDir() {
  // KESTRANE_SOURCE_DIR takes precedence so the data is found from any working directory;
  // otherwise the directory of this source file as compiled is used.
  if (const char* source = std::getenv("KESTRANE_SOURCE_DIR")) {
    return std::filesystem::path(source) / "prover" / "testdata";
  }
  return std::filesystem::path(__FILE__).parent_path() / "testdata";
}

// normalized_counts.txt is written by normalized_counts.py, a separate Python
// transcription of the algorithm: "R count0 count1 ..." per line.
std::vector<std::pair<double, std::vector<int16_t>>> GoldenCounts() {
  // A missing file leaves the list empty, which the size assertion of the first test then reports
  // instead of passing with nothing checked.
  std::ifstream in(TestDataDir() / "normalized_counts.txt");
  std::vector<std::pair<double, std::vector<int16_t>>> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double r;
    // The first field of each line is R; the remaining fields, read as int and narrowed to
    // int16_t, are the counts in symbol order.
    fields >> r;
    std::vector<int16_t> counts;
    int c;
    while (fields >> c) counts.push_back(static_cast<int16_t>(c));
    out.emplace_back(r, std::move(counts));
  }
  return out;
}

TEST(BuildNormalizedCountsTest, MatchesTheIndependentTranscriptionForEveryRInUse) {
  const auto golden = GoldenCounts();
  // Exactly 13 values of R are expected; an empty or truncated golden file fails here.
  ASSERT_EQ(golden.size(), 13u);
  for (const auto& [r, want] : golden) {
    SCOPED_TRACE("R = " + std::to_string(r));
    const std::vector<int16_t> got = BuildNormalizedCounts(r);
    EXPECT_EQ(got, want);
    // R = 1.0 yields 116 symbols, every other R in the file yields 255.
    EXPECT_EQ(got.size(), r == 1.0 ? 116u : 255u);
    int total = 0;
    for (int16_t c : got) {
      // No count may be 1, and none below -1; counting each -1 as one cell, the counts must total
      // 2^14 = 16384, the size of a table of log 14.
      EXPECT_NE(c, 1);
      EXPECT_GE(c, -1);
      total += c == -1 ? 1 : c;
    }
    EXPECT_EQ(total, 16384);
  }
}

TEST(BuildNormalizedCountsTest, FirstCounts) {
  const std::vector<int16_t> one = BuildNormalizedCounts(1.0);
  // Spot-checks the leading six counts for two values of R, so a failure shows concrete numbers
  // without the golden file.
  EXPECT_EQ(std::vector<int16_t>(one.begin(), one.begin() + 6), (std::vector<int16_t>{5989, 6505, 2393, 880, 324, 119}));
  const std::vector<int16_t> t1 = BuildNormalizedCounts(4.7);
  EXPECT_EQ(std::vector<int16_t>(t1.begin(), t1.begin() + 6), (std::vector<int16_t>{1504, 2811, 2273, 1837, 1485, 1200}));
}

// Returns the exception message, or an empty string when decoding succeeds, so each case reads as
// a single comparison.
std::string DecodeError(const std::vector<uint8_t>& data, int32_t numDeltas, double r) {
  try {
    DecodeDeltasAns(data, numDeltas, r);
  } catch (const InvalidStateException& e) {
    return e.what();
  }
  return "";
}

TEST(DecodeDeltasAnsTest, ShortBlockLeavesTrailingZeros) {
  std::vector<uint8_t> deltas(100);
  for (size_t i = 0; i < deltas.size(); ++i) deltas[i] = static_cast<uint8_t>(i % 5);
  const std::vector<uint8_t> block = testkit::EncodeDeltasAns(deltas, 2.45);
  // Asks for 2047 deltas from a block that codes 100: the 1947 positions past the block's end must
  // come back as 0.
  const std::vector<uint8_t> out = DecodeDeltasAns(block, 2047, 2.45);
  ASSERT_EQ(out.size(), 2047u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 100), deltas);
  EXPECT_EQ(std::count(out.begin() + 100, out.end(), 0), 2047 - 100);
}

TEST(DecodeDeltasAnsTest, CodecFailuresCarryTheCodecNames) {
  const std::vector<uint8_t> deltas(11, 1);
  const std::vector<uint8_t> block = testkit::EncodeDeltasAns(deltas, 2.45);
  EXPECT_EQ(DecodeError(block, 11, 2.45), "");
  // One delta fewer than coded fails with the codec's own message rather than truncating silently.
  EXPECT_EQ(DecodeError(block, 10, 2.45), "Destination buffer is too small");
  // An empty source fails before any symbol is read.
  EXPECT_EQ(DecodeError({}, 2047, 2.45), "Src size is incorrect");
  EXPECT_EQ(DecodeError({0x12, 0x00}, 2047, 2.45), "Error (generic)");
  // A count of zero, and a negative count, report the same too-small destination.
  EXPECT_EQ(DecodeError(block, 0, 2.45), "Destination buffer is too small");
  EXPECT_EQ(DecodeError(block, -1, 2.45), "Destination buffer is too small");
}

TEST(DecodeDeltasAnsTest, ConcurrentFirstUseOfOneRLeavesOneTable) {
  const double r = 3.125;  // used by no other test of this program
  std::vector<uint8_t> deltas(2047);
  for (size_t i = 0; i < deltas.size(); ++i) deltas[i] = static_cast<uint8_t>((i * i) % 7);
  const std::vector<uint8_t> block = testkit::EncodeDeltasAns(deltas, r);
  {
    // Precondition: no table for r exists yet; otherwise the threads would not race on the first
    // build.
    std::lock_guard<std::mutex> lock(g_ansTableCache.mutex);
    ASSERT_EQ(g_ansTableCache.tables.count(std::bit_cast<uint64_t>(r)), 0u);
  }

  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread waits until all have started, so that their first lookups of the table for r
      // overlap as far as possible.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Every thread must decode the full 2047 deltas correctly, whichever thread's table it
      // received.
      if (DecodeDeltasAns(block, 2047, r) == deltas) good.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads);

  std::lock_guard<std::mutex> lock(g_ansTableCache.mutex);
  // However many threads built a table concurrently, exactly one entry stays keyed by r.
  EXPECT_EQ(g_ansTableCache.tables.count(std::bit_cast<uint64_t>(r)), 1u);
}

TEST(DecodeDeltasAnsTest, NonFiniteRNeverMatchesAnotherTable) {
  // NaN yields no symbols: the table build fails and nothing is cached.
  const std::vector<uint8_t> block = {0x17, 0x04};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The failure comes from building the table for NaN, reported with the codec's error name.
  EXPECT_EQ(DecodeError(block, 2047, nan), "Unsupported max Symbol Value : too large");
  std::lock_guard<std::mutex> lock(g_ansTableCache.mutex);
  // NaN is looked up by its bit pattern, so a cached entry would be found even though NaN never
  // equals itself.
  EXPECT_EQ(g_ansTableCache.tables.count(std::bit_cast<uint64_t>(nan)), 0u);
}

}  // namespace
}  // namespace kestrane::prover
