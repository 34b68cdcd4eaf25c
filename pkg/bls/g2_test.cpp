/*
 * Tests G2Point against its own operations: the group law with identity and negation, sums of
 * multiples, the ladder against double-and-add and at the scalars 0, 1, r - 1 and r, and
 * encode–decode round trips for random multiples and their negations.
 */
#include "pkg/bls/g2.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace kestrane::bls {
namespace {

std::array<uint8_t, 32> ScalarBytes(uint64_t v) {
  std::array<uint8_t, 32> s{};
  // Writes v big-endian into the last eight bytes; the zeroed rest makes a 32-byte scalar for
  // MulSecret.
  for (int i = 0; i < 8; ++i) s[31 - i] = static_cast<uint8_t>(v >> (8 * i));
  return s;
}

TEST(G2Point, GroupLawHolds) {
  const G2Point g = G2Point::Generator();
  EXPECT_EQ(g.Double(), g + g);
  EXPECT_EQ(g + G2Point::Infinity(), g);
  EXPECT_EQ(G2Point::Infinity() + g, g);
  EXPECT_TRUE((g + g.Negate()).IsInfinity());
  EXPECT_TRUE(G2Point::Infinity().Double().IsInfinity());

  std::mt19937_64 rng(7);
  for (int i = 0; i < 3; ++i) {
    // The shift leaves each value below 2^62, so a + b cannot wrap in 64 bits and sum is the true
    // multiple.
    const uint64_t a = rng() >> 2;
    const uint64_t b = rng() >> 2;
    const uint64_t sum = a + b;
    const G2Point pa = g.MulPublic(&a, 1);
    const G2Point pb = g.MulPublic(&b, 1);
    EXPECT_EQ(pa + pb, g.MulPublic(&sum, 1));
    EXPECT_TRUE((pa + pb).IsOnCurve());
    // The ladder agrees with double-and-add.
    EXPECT_EQ(g.MulSecret(ScalarBytes(a).data()), pa);
  }
}

TEST(G2Point, LadderCoversEdgeScalars) {
  const G2Point g = G2Point::Generator();
  EXPECT_TRUE(g.MulSecret(ScalarBytes(0).data()).IsInfinity());
  EXPECT_EQ(g.MulSecret(ScalarBytes(1).data()), g);
  // r - 1 gives -G and r gives infinity.
  std::array<uint8_t, 32> r{};
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 8; ++i) {
      // Byte i of word w lands at index 31 - (8w + i), turning little-endian words into a
      // big-endian scalar.
      r[31 - (w * 8 + i)] = static_cast<uint8_t>(kGroupOrderWords[w] >> (8 * i));
    }
  }
  EXPECT_TRUE(g.MulSecret(r.data()).IsInfinity());
  // The lowest byte of r is 0x01, so this subtracts one with no borrow.
  r[31] -= 1;
  EXPECT_EQ(g.MulSecret(r.data()), g.Negate());
}

TEST(G2Point, EncodingRoundTrips) {
  const G2Point g = G2Point::Generator();
  std::mt19937_64 rng(11);
  for (int i = 0; i < 3; ++i) {
    const uint64_t k = rng();
    for (const G2Point& p : {g.MulPublic(&k, 1), g.MulPublic(&k, 1).Negate()}) {
      uint8_t bytes[kG2Bytes];
      p.ToBytes(bytes);
      std::optional<G2Point> back = G2Point::FromBytes(bytes);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back, p);
    }
  }
}

}  // namespace
}  // namespace kestrane::bls
