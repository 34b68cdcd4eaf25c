// Fp6 = Fp2[v] / (v^3 - (1 + i)).
#pragma once

#include "pkg/bls/fp2.h"

namespace kestrane::bls {

// An element c0 + c1 v + c2 v^2 with Fp2 coefficients. Every operation uses Fp2 arithmetic plus
// the fold v^3 = 1 + i, so values are plain aggregates with no shared state.
class Fp6 {
 public:
  Fp2 c0;
  Fp2 c1;
  Fp2 c2;

  Fp6() = default;
  Fp6(const Fp2& a, const Fp2& b, const Fp2& c) : c0(a), c1(b), c2(c) {}

  static Fp6 Zero() { return Fp6(); }
  static Fp6 One() { return Fp6(Fp2::One(), Fp2::Zero(), Fp2::Zero()); }

  bool IsZero() const { return c0.IsZero() && c1.IsZero() && c2.IsZero(); }
  bool operator==(const Fp6& o) const { return c0 == o.c0 && c1 == o.c1 && c2 == o.c2; }
  bool operator!=(const Fp6& o) const { return !(*this == o); }

  Fp6 operator+(const Fp6& o) const { return Fp6(c0 + o.c0, c1 + o.c1, c2 + o.c2); }
  Fp6 operator-(const Fp6& o) const { return Fp6(c0 - o.c0, c1 - o.c1, c2 - o.c2); }
  Fp6 operator-() const { return Fp6(-c0, -c1, -c2); }
  Fp6 operator*(const Fp6& o) const;
  // Reuses the general product, so it costs the six Fp2 products of the three-term Karatsuba
  // rather than using a dedicated squaring formula.
  Fp6 Square() const { return *this * *this; }
  // Times v: (a0, a1, a2) -> ((1 + i) a2, a0, a1).
  Fp6 MulByV() const { return Fp6(c2.MulByNonResidue(), c0, c1); }
  Fp6 Inverse() const;  // 0 gives 0
};

}  // namespace kestrane::bls
