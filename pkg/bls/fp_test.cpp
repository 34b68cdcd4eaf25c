/*
 * Tests Fp's canonical parsing and wide reduction against the big-endian modulus bytes. It then
 * checks field identities, inverses and square roots on random elements of Fp, Fp2, Fp6 and Fp12,
 * and finally the two Fp2 sign rules on fixed cases. Random elements come from seeded mt19937_64
 * generators fed through FromBytesWide, so every run sees the same values.
 */
#include "pkg/bls/fp.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "pkg/bls/fp12.h"

namespace kestrane::bls {
namespace {

// p, big-endian.
constexpr std::array<uint8_t, 48> kPBytes = {
    0x1a, 0x01, 0x11, 0xea, 0x39, 0x7f, 0xe6, 0x9a, 0x4b, 0x1b, 0xa7, 0xb6, 0x43, 0x4b, 0xac, 0xd7,
    0x64, 0x77, 0x4b, 0x84, 0xf3, 0x85, 0x12, 0xbf, 0x67, 0x30, 0xd2, 0xa0, 0xf6, 0xb0, 0xf6, 0x24,
    0x1e, 0xab, 0xff, 0xfe, 0xb1, 0x53, 0xff, 0xff, 0xb9, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xaa, 0xab};

// Reducing 64 random bytes modulo the 381-bit p gives a field element with negligible bias and
// needs no rejection loop.
Fp RandomFp(std::mt19937_64& rng) {
  std::array<uint8_t, 64> wide;
  for (uint8_t& b : wide) b = static_cast<uint8_t>(rng());
  return Fp::FromBytesWide(wide.data());
}

TEST(Fp, ParsesOnlyCanonicalValues) {
  Fp x;
  EXPECT_FALSE(Fp::FromBytes(kPBytes.data(), &x));
  std::array<uint8_t, 48> below = kPBytes;
  below[47] -= 1;  // p - 1
  ASSERT_TRUE(Fp::FromBytes(below.data(), &x));
  EXPECT_EQ(x, -Fp::One());
  // p - 1 is above (p - 1) / 2, so it must count as lexicographically larger.
  EXPECT_TRUE(x.IsLexLarger());
  std::array<uint8_t, 48> out;
  x.ToBytes(out.data());
  // The round trip confirms that ToBytes writes the same canonical big-endian form that FromBytes
  // accepted.
  EXPECT_EQ(out, below);
  std::array<uint8_t, 48> all_ones;
  all_ones.fill(0xff);
  // A 384-bit all-ones value is above the 381-bit p, so it is refused rather than reduced.
  EXPECT_FALSE(Fp::FromBytes(all_ones.data(), &x));
}

TEST(Fp, ReducesWideValues) {
  // p itself, as 64 bytes, reduces to zero; p + 5 to five.
  std::array<uint8_t, 64> wide{};
  // p fills the low 48 of the 64 bytes, and the 16 high bytes stay zero, so the wide value equals
  // p exactly.
  for (size_t i = 0; i < 48; ++i) wide[16 + i] = kPBytes[i];
  EXPECT_TRUE(Fp::FromBytesWide(wide.data()).IsZero());
  wide[63] += 5;
  EXPECT_EQ(Fp::FromBytesWide(wide.data()), Fp::FromU64(5));
}

TEST(Fp, FieldIdentities) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 4; ++i) {
    const Fp a = RandomFp(rng);
    const Fp b = RandomFp(rng);
    EXPECT_EQ(a * a.Inverse(), Fp::One());
    EXPECT_EQ((a + b) - b, a);
    EXPECT_EQ((a + b) * (a - b), a.Square() - b.Square());
    Fp root;
    ASSERT_TRUE(a.Square().Sqrt(&root));
    // Sqrt may return either root, so both signs are accepted.
    EXPECT_TRUE(root == a || root == -a);
    // -1 is not a square modulo p (p = 3 mod 4), so exactly one of a, -a is.
    if (!a.IsZero()) {
      EXPECT_NE(a.IsSquare(), (-a).IsSquare());
    }
  }
  EXPECT_TRUE(Fp::Zero().Inverse().IsZero());
}

TEST(FpTower, InversesAndSquareRoots) {
  std::mt19937_64 rng(5);
  // Each call draws fresh values from the shared rng, so successive elements differ.
  auto fp2 = [&] { return Fp2(RandomFp(rng), RandomFp(rng)); };
  auto fp6 = [&] { return Fp6(fp2(), fp2(), fp2()); };
  for (int i = 0; i < 3; ++i) {
    const Fp2 a = fp2();
    EXPECT_EQ(a * a.Inverse(), Fp2::One());
    Fp2 root;
    ASSERT_TRUE(a.Square().Sqrt(&root));
    EXPECT_TRUE(root == a || root == -a);
    EXPECT_EQ(a.Square(), a * a);

    const Fp6 b = fp6();
    EXPECT_EQ(b * b.Inverse(), Fp6::One());
    const Fp12 c(fp6(), fp6());
    EXPECT_TRUE((c * c.Inverse()).IsOne());
    // Checks the two-product squaring formula against the general product.
    EXPECT_EQ(c.Square(), c * c);
  }
  // Real-only elements whose square root is purely imaginary.
  const Fp2 minus_four(-Fp::FromU64(4), Fp::Zero());
  Fp2 root;
  // -4 has no root in Fp because -1 is a non-square there. Sqrt must therefore root 4 instead and
  // return the result as a purely imaginary value, 2i or -2i.
  ASSERT_TRUE(minus_four.Sqrt(&root));
  EXPECT_EQ(root.Square(), minus_four);
  // The non-residue 1 + i has no square root.
  EXPECT_FALSE(Fp2::FromU64(1, 1).IsSquare());
  EXPECT_FALSE(Fp2::FromU64(1, 1).Sqrt(&root));
}

TEST(FpTower, SignsOfFp2) {
  const Fp one = Fp::One();
  const Fp big = -Fp::One();  // p - 1
  struct Case {
    Fp2 v;
    bool lex_larger;  // the encoding's sign: imaginary half first
    bool sgn0;        // hashing's sign: real half's parity first
  } cases[] = {
      {Fp2(big, Fp::Zero()), true, false},
      {Fp2(one, Fp::Zero()), false, true},
      {Fp2(one, big), true, true},
      {Fp2(big, one), false, false},
      {Fp2(Fp::Zero(), one), false, true},
      {Fp2(Fp::Zero(), Fp::Zero()), false, false},
  };
  // For example, (p - 1) + i: c1 = 1 is not above (p - 1)/2, so lex_larger is false. c0 = p - 1 is
  // even because p is odd, so sgn0 is false even though c1 is odd.
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.IsLexLarger(), c.lex_larger);
    EXPECT_EQ(c.v.Sgn0(), c.sgn0);
  }
}

}  // namespace
}  // namespace kestrane::bls
