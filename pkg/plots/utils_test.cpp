/*
 * Checks the iteration count against fixed answers, including difficulties of zero and of up to
 * 2^64-1 whose quotient exceeds 64 bits. Also checks hand-traced hashes and out-of-range k values.
 */
#include "pkg/plots/utils.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kestrane::plots {
namespace {

std::vector<uint8_t> Bytes(uint8_t first) {
  std::vector<uint8_t> v(32);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(CalculateIterationsQuality, KnownAnswers) {
  // a holds 0..31 and b holds 32..63; the swapped case feeds b as the quality and a as spHash,
  // showing that concatenation order changes the result.
  const auto a = Bytes(0x00), b = Bytes(0x20);
  struct Case {
    bool swapped;
    int32_t k;
    uint64_t difficulty;
    uint64_t want;
  };
  const Case cases[] = {
      {false, 32, 1, 1048619964ull},
      {true, 32, 1, 548820483ull},
      {false, 32, 1000, 1048619964295ull},  // one division of the exact product
      {false, 32, uint64_t{1} << 40, 9271711291092413943ull},
      {false, 25, 7, 1197482876874ull},
      {false, 18, 1, 30182116680439ull},
      {false, 50, 1, 2574ull},
      {false, 32, 0, 1ull},
      {false, 1, ~uint64_t{0}, 12150427763724623308ull},  // quotient of 130 bits, low 64 kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CalculateIterationsQuality(c.swapped ? b : a, c.k, c.difficulty, c.swapped ? a : b), c.want)
        << "k=" << c.k << " d=" << c.difficulty << " swapped=" << c.swapped;
  }
}

TEST(CalculateIterationsQuality, FromHashEdges) {
  std::array<uint8_t, 32> h{};
  h[0] = 0x80;  // 2^255
  // 2^255 * 2^67 / (2^256 * 65 * 2^31) = 2^35 / 65 = 528611359.5, floored.
  EXPECT_EQ(CalculateIterationsFromHash(h, 32, 1), 528611359ull);  // floor(2^35 / 65)
  h[0] = 0x20;  // 2^253: quotient exactly 2^64 -> low bits 0 -> 1
  // 3 * 2^253 / (3 * 2^189) = 2^64, whose low 64 bits are 0, so 1 is returned.
  EXPECT_EQ(CalculateIterationsFromHash(h, 1, 3), 1ull);
  // Out-of-range k never faults: k = 0 is defined, huge k gives a zero quotient.
  EXPECT_GE(CalculateIterationsFromHash(h, 0, 1), 1ull);
  // k = 2^30 puts the shift past 320, so the early return gives 1 before any big-number work.
  EXPECT_EQ(CalculateIterationsFromHash(h, 1 << 30, ~uint64_t{0}), 1ull);
  EXPECT_GE(CalculateIterationsFromHash(h, -1000, 5), 1ull);
  EXPECT_GE(CalculateIterationsFromHash(h, INT32_MAX, 5), 1ull);
}

}  // namespace
}  // namespace kestrane::plots
