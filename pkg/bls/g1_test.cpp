#include "pkg/bls/g1.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kestrane::bls {
namespace {

// The point of E(Fp) with x = 4 (y = sqrt(68)), which lies outside G1.
G1Point OffSubgroupPoint() {
  uint8_t x[kFpBytes] = {};
  x[kFpBytes - 1] = 4;
  BnCtxPtr ctx = NewBnCtx();
  BnPtr bx = BnFromBytes(x, sizeof x);
  BnPtr rhs = NewBn();
  BN_set_word(rhs.get(), 68);
  BnPtr y = NewBn();
  EXPECT_NE(BN_mod_sqrt(y.get(), rhs.get(), FieldPrime(), ctx.get()), nullptr);
  uint8_t yb[kFpBytes];
  BnToBytes(y.get(), yb, sizeof yb);
  std::optional<G1Point> p = G1Point::FromAffine(x, yb);
  EXPECT_TRUE(p.has_value());
  return *p;
}

TEST(G1Test, SubgroupCheck) {
  EXPECT_TRUE(G1Point::Generator().InSubgroup());
  EXPECT_TRUE(G1Point().InSubgroup());
  G1Point p = OffSubgroupPoint();
  EXPECT_TRUE(p.IsOnCurve());
  EXPECT_FALSE(p.InSubgroup());
  // Clearing the cofactor lands in G1.
  const uint8_t h[16] = {0x39, 0x6c, 0x8c, 0x00, 0x55, 0x55, 0xe1, 0x56,
                         0x8c, 0x00, 0xaa, 0xab, 0x00, 0x00, 0xaa, 0xab};
  G1Point cleared = p.Mul(h, sizeof h);
  EXPECT_FALSE(cleared.IsInfinity());
  EXPECT_TRUE(cleared.InSubgroup());
  // Its encoding parses back to the same point; p's own encoding is refused.
  uint8_t enc[kG1Bytes];
  cleared.ToBytes(enc);
  std::optional<G1Point> back = G1Point::FromBytes(enc);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->Equals(cleared));
  p.ToBytes(enc);
  EXPECT_FALSE(G1Point::FromBytes(enc).has_value());
}

TEST(G1Test, LadderIsLinearOutsideTheSubgroupToo) {
  const uint8_t a[3] = {0x12, 0x34, 0x56};
  const uint8_t b[2] = {0xfe, 0xdc};
  const uint8_t sum[3] = {0x13, 0x33, 0x32};  // a + b
  for (const G1Point& p : {G1Point::Generator(), OffSubgroupPoint()}) {
    EXPECT_TRUE(p.Mul(sum, sizeof sum).Equals(p.Mul(a, sizeof a).Add(p.Mul(b, sizeof b))));
  }
}

TEST(G1Test, AffineRoundTripAndNegation) {
  G1Point g = G1Point::Generator();
  uint8_t x[kFpBytes], y[kFpBytes];
  ASSERT_TRUE(g.ToAffine(x, y));
  EXPECT_EQ(x[0], 0x17);
  EXPECT_EQ(y[0], 0x08);  // leading bytes kept: the coordinates are padded
  std::optional<G1Point> back = G1Point::FromAffine(x, y);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->Equals(g));
  EXPECT_FALSE(G1Point().ToAffine(x, y));
  EXPECT_TRUE(g.Add(g.Negate()).IsInfinity());
  y[kFpBytes - 1] ^= 1;
  EXPECT_FALSE(G1Point::FromAffine(x, y).has_value());  // off the curve
}

}  // namespace
}  // namespace kestrane::bls
