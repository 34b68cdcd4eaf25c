/*
 * Tests the pairing with points built here: a plain affine add and double-and-add on E(Fp) make
 * multiples of the G1 generator, and G2 multiples come from G2Point. Bilinearity is checked with
 * 63-bit scalars from a fixed seed, so every run draws the same values.
 */
#include "pkg/bls/pairing.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrane::bls {
namespace {

// Plain affine arithmetic on E(Fp), enough to make multiples of the generator.
G1Affine G1Add(const G1Affine& a, const G1Affine& b) {
  if (a.infinity) return b;
  if (b.infinity) return a;
  Fp lambda;
  if (a.x == b.x) {
    // Equal x with opposite y is P + (-P), the point at infinity; this also keeps the tangent from
    // dividing by zero when y is zero.
    if ((a.y + b.y).IsZero()) return G1Affine{};
    lambda = Fp::FromU64(3) * a.x.Square() * a.y.Double().Inverse();
  } else {
    lambda = (b.y - a.y) * (b.x - a.x).Inverse();
  }
  G1Affine r;
  r.x = lambda.Square() - a.x - b.x;
  r.y = lambda * (a.x - r.x) - a.y;
  r.infinity = false;
  return r;
}

G1Affine G1Mul(const G1Affine& p, uint64_t k) {
  G1Affine acc;
  for (int b = 63; b >= 0; --b) {
    // Double-and-add from bit 63 down, with acc starting at infinity, so leading zero bits only
    // double infinity; for k = 5 (binary 101) acc steps through P, 2P, 4P, 5P.
    acc = G1Add(acc, acc);
    if ((k >> b) & 1) acc = G1Add(acc, p);
  }
  return acc;
}

TEST(Pairing, GeneratorsLieOnTheirCurves) {
  G1Affine g1 = G1Affine::Generator();
  EXPECT_EQ(g1.y.Square(), g1.x.Square() * g1.x + Fp::FromU64(4));
  EXPECT_TRUE(G2Point::Generator().IsOnCurve());
  EXPECT_TRUE(G2Point::Generator().InSubgroup());
}

TEST(Pairing, IsNonDegenerateWithValuesOfOrderR) {
  Fp12 e = Pairing(G1Affine::Generator(), G2Point::Generator().ToAffine());
  EXPECT_FALSE(e.IsOne());
  EXPECT_TRUE(e.Pow(kGroupOrderWords, 4).IsOne());
}

TEST(Pairing, IsBilinear) {
  std::mt19937_64 rng(20261214);
  const G1Affine p = G1Affine::Generator();
  const G2Point q = G2Point::Generator();
  const Fp12 base = Pairing(p, q.ToAffine());
  for (int round = 0; round < 2; ++round) {
    // Dropping the top bit keeps a and b below 2^63, so ab fits in 128 bits.
    const uint64_t a = rng() >> 1;
    const uint64_t b = rng() >> 1;
    const G1Affine ap = G1Mul(p, a);
    const G2Point bq = q.MulPublic(&b, 1);
    // e(aP, bQ) = e(P, Q)^(ab), with ab as two words.
    const unsigned __int128 ab = static_cast<unsigned __int128>(a) * b;
    // The low word comes first, as Pow takes its exponent words.
    const uint64_t ab_words[2] = {static_cast<uint64_t>(ab), static_cast<uint64_t>(ab >> 64)};
    EXPECT_EQ(Pairing(ap, bq.ToAffine()), base.Pow(ab_words, 2)) << a << " " << b;
    // e(aP, bQ) * e(-abP, Q) = 1 through the product check.
    const G1Affine abp = G1Mul(ap, b);
    EXPECT_TRUE(PairingProductIsOne(ap, bq.ToAffine(), abp.Negate(), q.ToAffine()));
    // Without the negation the product is not expected to be 1.
    EXPECT_FALSE(PairingProductIsOne(ap, bq.ToAffine(), abp, q.ToAffine()));
  }
}

TEST(Pairing, PointAtInfinityGivesOne) {
  EXPECT_TRUE(Pairing(G1Affine{}, G2Point::Generator().ToAffine()).IsOne());
  EXPECT_TRUE(Pairing(G1Affine::Generator(), G2Point::Infinity().ToAffine()).IsOne());
}

}  // namespace
}  // namespace kestrane::bls
