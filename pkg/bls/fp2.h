// Fp2 = Fp[i] / (i^2 + 1), the field of G2's coordinates.
#pragma once

#include "pkg/bls/fp.h"

namespace kestrane::bls {

class Fp2 {
 public:
  Fp c0;  // real part
  Fp c1;  // imaginary part

  Fp2() = default;
  Fp2(const Fp& a, const Fp& b) : c0(a), c1(b) {}

  static Fp2 Zero() { return Fp2(); }
  static Fp2 One() { return Fp2(Fp::One(), Fp::Zero()); }
  // Small constants a + b i with non-negative parts.
  static Fp2 FromU64(uint64_t a, uint64_t b) { return Fp2(Fp::FromU64(a), Fp::FromU64(b)); }

  bool IsZero() const { return c0.IsZero() && c1.IsZero(); }
  bool operator==(const Fp2& o) const { return c0 == o.c0 && c1 == o.c1; }
  bool operator!=(const Fp2& o) const { return !(*this == o); }

  Fp2 operator+(const Fp2& o) const { return Fp2(c0 + o.c0, c1 + o.c1); }
  Fp2 operator-(const Fp2& o) const { return Fp2(c0 - o.c0, c1 - o.c1); }
  Fp2 operator-() const { return Fp2(-c0, -c1); }
  Fp2 operator*(const Fp2& o) const;
  Fp2 operator*(const Fp& s) const { return Fp2(c0 * s, c1 * s); }
  Fp2& operator+=(const Fp2& o) { return *this = *this + o; }
  Fp2& operator-=(const Fp2& o) { return *this = *this - o; }
  Fp2& operator*=(const Fp2& o) { return *this = *this * o; }
  Fp2 Square() const;
  Fp2 Double() const { return *this + *this; }
  Fp2 Conjugate() const { return Fp2(c0, -c1); }
  // Times the non-residue 1 + i that builds Fp6.
  Fp2 MulByNonResidue() const { return Fp2(c0 - c1, c0 + c1); }

  Fp Norm() const { return c0.Square() + c1.Square(); }
  Fp2 Inverse() const;  // 0 gives 0
  bool IsSquare() const;
  bool Sqrt(Fp2* out) const;  // a root when one exists
  // sgn0 of hashing to curves: parity of c0, or of c1 when c0 is zero.
  bool Sgn0() const;
  // The sign of the compressed encoding: c1 > (p-1)/2, or c0's when c1 is zero.
  bool IsLexLarger() const;

  static void CMov(Fp2* dst, const Fp2& src, bool cond) {
    Fp::CMov(&dst->c0, src.c0, cond);
    Fp::CMov(&dst->c1, src.c1, cond);
  }
};

}  // namespace kestrane::bls
