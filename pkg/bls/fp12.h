// Fp12 = Fp6[w] / (w^2 - v), the field of pairing values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pkg/bls/fp6.h"

namespace kestrane::bls {

class Fp12 {
 public:
  Fp6 c0;
  Fp6 c1;

  Fp12() = default;
  Fp12(const Fp6& a, const Fp6& b) : c0(a), c1(b) {}

  static Fp12 Zero() { return Fp12(); }
  static Fp12 One() { return Fp12(Fp6::One(), Fp6::Zero()); }

  bool IsZero() const { return c0.IsZero() && c1.IsZero(); }
  bool IsOne() const { return *this == One(); }
  bool operator==(const Fp12& o) const { return c0 == o.c0 && c1 == o.c1; }
  bool operator!=(const Fp12& o) const { return !(*this == o); }

  Fp12 operator*(const Fp12& o) const;
  Fp12 Square() const;
  // The p^6-power Frobenius: w -> -w.
  Fp12 Conjugate() const { return Fp12(c0, -c1); }
  Fp12 Inverse() const;  // 0 gives 0
  // this^e for a public exponent given as little-endian 64-bit words.
  Fp12 Pow(const uint64_t* e, size_t words) const;
};

}  // namespace kestrane::bls
