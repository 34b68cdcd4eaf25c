// G2 of BLS12-381: points of E'(Fp2): y^2 = x^3 + 4(1 + i) in homogeneous
// projective coordinates (x = X/Z, y = Y/Z), with the complete addition
// formulas for a = 0 curves, so no operation branches on its inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pkg/bls/fp2.h"

namespace kestrane::bls {

inline constexpr size_t kG2Bytes = 96;  // compressed G2 point
inline constexpr size_t kScalarSize = 32;  // a private scalar, big-endian

struct G2Affine {
  Fp2 x;
  Fp2 y;
  bool infinity = true;
};

class G2Point {
 public:
  G2Point() : x_(), y_(Fp2::One()), z_() {}  // the point at infinity

  static G2Point Infinity() { return G2Point(); }
  static G2Point Generator();
  // The point (x, y); the caller makes sure it lies on the curve.
  static G2Point FromAffine(const Fp2& x, const Fp2& y) { return G2Point(x, y, Fp2::One()); }

  // Parses the 96-byte compressed encoding: x's imaginary half first, carrying
  // the flags 0x80 compressed, 0x40 infinity, 0x20 sign of y; the top three
  // bits of byte 48 zero; canonical infinity; both halves below p; a point of
  // the curve in the subgroup of order r. nullopt when refused.
  static std::optional<G2Point> FromBytes(const uint8_t in[kG2Bytes]);
  // The same without the subgroup check.
  static std::optional<G2Point> FromBytesOnCurve(const uint8_t in[kG2Bytes]);
  void ToBytes(uint8_t out[kG2Bytes]) const;

  bool IsInfinity() const { return z_.IsZero(); }
  bool IsOnCurve() const;
  bool InSubgroup() const;  // r * P is the point at infinity
  bool operator==(const G2Point& o) const;
  bool operator!=(const G2Point& o) const { return !(*this == o); }

  G2Point operator+(const G2Point& o) const;
  G2Point Double() const;
  G2Point Negate() const { return G2Point(x_, -y_, z_); }
  // Times a public scalar given as little-endian 64-bit words.
  G2Point MulPublic(const uint64_t* e, size_t words) const;
  // Times a secret 32-byte big-endian scalar by a fixed-length ladder.
  G2Point MulSecret(const uint8_t scalar_be[kScalarSize]) const;

  G2Affine ToAffine() const;

  static void CSwap(G2Point* a, G2Point* b, bool cond);

 private:
  G2Point(const Fp2& x, const Fp2& y, const Fp2& z) : x_(x), y_(y), z_(z) {}
  Fp2 x_;
  Fp2 y_;
  Fp2 z_;
};

// The curve's constant b' = 4(1 + i).
Fp2 G2CurveB();
// r as little-endian 64-bit words.
inline constexpr uint64_t kGroupOrderWords[4] = {0xffffffff00000001ULL, 0x53bda402fffe5bfeULL,
                                                 0x3339d80809a1d805ULL, 0x73eda753299d7d48ULL};

}  // namespace kestrane::bls
