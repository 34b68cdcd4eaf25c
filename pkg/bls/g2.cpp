/*
 * Implements G2 point arithmetic in homogeneous projective coordinates, where addition and
 * doubling use complete formulas scaled by 3b' and every other operation is built from them.
 * Scalar multiplication has two forms: a bit-dependent double-and-add for public scalars, and a
 * swap-based ladder for secret ones. The subgroup test is the public form applied to r. Decoding
 * recovers y from x by a square root and a sign flag, and FromBytes adds the subgroup test to
 * FromBytesOnCurve.
 */
#include "pkg/bls/g2.h"

namespace kestrane::bls {
namespace {

// 3 b' = 12(1 + i), used by the complete formulas.
const Fp2& B3() {
  // 3 times b' = 4(1 + i) is 12 + 12i; it is built once on the first call and shared by addition
  // and doubling.
  static const Fp2 b3 = Fp2::FromU64(12, 12);
  return b3;
}

}  // namespace

Fp2 G2CurveB() { return Fp2::FromU64(4, 4); }

G2Point G2Point::Generator() {
  static const G2Point g = FromAffine(
      Fp2(Fp::FromHex("024aa2b2f08f0a91260805272dc51051c6e47ad4fa403b02b4510b647ae3d177"
                      "0bac0326a805bbefd48056c8c121bdb8"),
          Fp::FromHex("13e02b6052719f607dacd3a088274f65596bd0d09920b61ab5da61bbdc7f5049"
                      "334cf11213945d57e5ac7d055d042b7e")),
      Fp2(Fp::FromHex("0ce5d527727d6e118cc9cdc6da2e351aadfd9baa8cbdd3a76d429a695160d12c"
                      "923ac9cc3baca289e193548608b82801"),
          Fp::FromHex("0606c4a02ea734cc32acd2b02bc28b99cb3e287e85a763af267492ab572e99ab"
                      "3f370d275cec1da1aaa9075ff05f79be")));
  return g;
}

bool G2Point::IsOnCurve() const {
  // Y^2 Z = X^3 + b' Z^3
  Fp2 lhs = y_.Square() * z_;
  Fp2 rhs = x_.Square() * x_ + G2CurveB() * z_.Square() * z_;
  // (0:1:0), the point at infinity, satisfies the equation because both sides vanish with Z = 0,
  // so it counts as on the curve; the last test refuses (0:0:0), which satisfies it too.
  return lhs == rhs && !(x_.IsZero() && y_.IsZero() && z_.IsZero());
}

// Computes r * P with MulPublic over the four words of r and reports whether Z came out zero.
bool G2Point::InSubgroup() const { return MulPublic(kGroupOrderWords, 4).IsInfinity(); }

bool G2Point::operator==(const G2Point& o) const {
  bool inf_a = IsInfinity();
  bool inf_b = o.IsInfinity();
  // Infinity is settled first because with Z = 0 both cross products below vanish for any X and Y.
  if (inf_a || inf_b) return inf_a && inf_b;
  // X1/Z1 = X2/Z2 is checked as X1 Z2 = X2 Z1, so no inversion is needed.
  return x_ * o.z_ == o.x_ * z_ && y_ * o.z_ == o.y_ * z_;
}

G2Point G2Point::operator+(const G2Point& o) const {
  // Complete addition for a = 0 (Renes, Costello, Batina 2016, algorithm 7).
  const Fp2& X1 = x_;
  const Fp2& Y1 = y_;
  const Fp2& Z1 = z_;
  const Fp2& X2 = o.x_;
  const Fp2& Y2 = o.y_;
  const Fp2& Z2 = o.z_;
  // Runs the same steps for every input, infinity and P + P included, since the complete formulas
  // have no exceptional cases.
  Fp2 t0 = X1 * X2;
  Fp2 t1 = Y1 * Y2;
  Fp2 t2 = Z1 * Z2;
  Fp2 t3 = (X1 + Y1) * (X2 + Y2);
  Fp2 t4 = t0 + t1;
  t3 = t3 - t4;
  t4 = (Y1 + Z1) * (Y2 + Z2);
  Fp2 X3 = t1 + t2;
  t4 = t4 - X3;
  X3 = (X1 + Z1) * (X2 + Z2);
  Fp2 Y3 = t0 + t2;
  Y3 = X3 - Y3;
  X3 = t0 + t0;
  t0 = X3 + t0;
  t2 = B3() * t2;
  Fp2 Z3 = t1 + t2;
  t1 = t1 - t2;
  Y3 = B3() * Y3;
  X3 = t4 * Y3;
  t2 = t3 * t1;
  X3 = t2 - X3;
  Y3 = Y3 * t0;
  t1 = t1 * Z3;
  Y3 = t1 + Y3;
  t0 = t0 * t3;
  Z3 = Z3 * t4;
  Z3 = Z3 + t0;
  return G2Point(X3, Y3, Z3);
}

G2Point G2Point::Double() const {
  // Complete doubling for a = 0 (same paper, algorithm 9).
  Fp2 t0 = y_.Square();
  Fp2 Z3 = t0 + t0;
  Z3 = Z3 + Z3;
  Z3 = Z3 + Z3;
  Fp2 t1 = y_ * z_;
  Fp2 t2 = z_.Square();
  t2 = B3() * t2;
  Fp2 X3 = t2 * Z3;
  Fp2 Y3 = t0 + t2;
  Z3 = t1 * Z3;
  t1 = t2 + t2;
  t2 = t1 + t2;
  t0 = t0 - t2;
  Y3 = t0 * Y3;
  Y3 = X3 + Y3;
  t1 = x_ * y_;
  X3 = t0 * t1;
  X3 = X3 + X3;
  return G2Point(X3, Y3, Z3);
}

G2Point G2Point::MulPublic(const uint64_t* e, size_t words) const {
  G2Point acc;
  // Words run from e[words - 1], the most significant, down to e[0], and bits run from 63 down,
  // doubling before each optional add; for e = {5}, bits 2, 1, 0 give P, then 2P, then 5P, while
  // leading zero bits only double infinity.
  for (size_t w = words; w-- > 0;) {
    for (int b = 63; b >= 0; --b) {
      acc = acc.Double();
      if ((e[w] >> b) & 1) acc = acc + *this;
    }
  }
  return acc;
}

void G2Point::CSwap(G2Point* a, G2Point* b, bool cond) {
  // a's old value is saved because a is overwritten before b takes it.
  G2Point ta = *a;
  Fp2::CMov(&a->x_, b->x_, cond);
  Fp2::CMov(&a->y_, b->y_, cond);
  Fp2::CMov(&a->z_, b->z_, cond);
  Fp2::CMov(&b->x_, ta.x_, cond);
  Fp2::CMov(&b->y_, ta.y_, cond);
  Fp2::CMov(&b->z_, ta.z_, cond);
}

G2Point G2Point::MulSecret(const uint8_t scalar_be[kScalarSize]) const {
  // Montgomery ladder over all 256 bits; R1 - R0 = P throughout, and the
  // complete formulas make every step the same work whatever the bits are.
  G2Point r0;
  G2Point r1 = *this;
  for (size_t i = 0; i < kScalarSize * 8; ++i) {
    // Bits are counted from the top of the big-endian scalar: i = 0 is the high bit of
    // scalar_be[0], and i = 9 is bit 6 of scalar_be[1].
    bool bit = ((scalar_be[i / 8] >> (7 - i % 8)) & 1) != 0;
    // With bit 1 the swaps make the two steps yield (R0 + R1, 2 R1) instead of (2 R0, R0 + R1),
    // keeping R1 - R0 = P either way.
    CSwap(&r0, &r1, bit);
    r1 = r0 + r1;
    r0 = r0.Double();
    CSwap(&r0, &r1, bit);
  }
  return r0;
}

G2Affine G2Point::ToAffine() const {
  G2Affine a;
  if (IsInfinity()) return a;
  Fp2 zi = z_.Inverse();
  a.x = x_ * zi;
  a.y = y_ * zi;
  a.infinity = false;
  return a;
}

void G2Point::ToBytes(uint8_t out[kG2Bytes]) const {
  if (IsInfinity()) {
    out[0] = 0xc0;
    for (size_t i = 1; i < kG2Bytes; ++i) out[i] = 0;
    return;
  }
  G2Affine a = ToAffine();
  a.x.c1.ToBytes(out);
  a.x.c0.ToBytes(out + kFpEncodedBytes);
  // Flags share byte 0 with the top of x.c1: 0x80 marks the compressed form and 0x20 marks y as
  // the lexicographically larger root.
  out[0] |= static_cast<uint8_t>(0x80 | (a.y.IsLexLarger() ? 0x20 : 0));
}

std::optional<G2Point> G2Point::FromBytesOnCurve(const uint8_t in[kG2Bytes]) {
  const uint8_t flags = in[0] & 0xe0;
  if ((flags & 0x80) == 0) return std::nullopt;  // only the compressed form
  // Byte 48 starts x.c0 and must carry no flag bits.
  if ((in[kFpEncodedBytes] & 0xe0) != 0) return std::nullopt;
  if ((flags & 0x40) != 0) {
    // Infinity has exactly one encoding: 0xc0 and zeros.
    if (in[0] != 0xc0) return std::nullopt;
    for (size_t i = 1; i < kG2Bytes; ++i) {
      if (in[i] != 0) return std::nullopt;
    }
    return Infinity();
  }
  uint8_t half[kFpEncodedBytes];
  for (size_t i = 0; i < kFpEncodedBytes; ++i) half[i] = in[i];
  // Flag bits are cleared on a copy so that Fp::FromBytes sees only x.c1.
  half[0] &= 0x1f;
  Fp2 x;
  if (!Fp::FromBytes(half, &x.c1)) return std::nullopt;
  if (!Fp::FromBytes(in + kFpEncodedBytes, &x.c0)) return std::nullopt;
  Fp2 y;
  // If x^3 + b' is not a square, no point has this x.
  if (!(x.Square() * x + G2CurveB()).Sqrt(&y)) return std::nullopt;
  const bool want_larger = (flags & 0x20) != 0;
  if (y.IsLexLarger() != want_larger) y = -y;
  // Negating cannot change the sign of y = 0, so a set 0x20 flag with y = 0 lands here.
  if (y.IsLexLarger() != want_larger) return std::nullopt;  // y = 0 with the sign set
  return FromAffine(x, y);
}

std::optional<G2Point> G2Point::FromBytes(const uint8_t in[kG2Bytes]) {
  std::optional<G2Point> p = FromBytesOnCurve(in);
  // The subgroup test costs a full 256-bit MulPublic on every decode.
  if (!p || !p->InSubgroup()) return std::nullopt;
  return p;
}

}  // namespace kestrane::bls
