#include "pkg/bls/fp2.h"

namespace kestrane::bls {

Fp2 Fp2::operator*(const Fp2& o) const {
  // Karatsuba: three base-field products.
  Fp t0 = c0 * o.c0;
  Fp t1 = c1 * o.c1;
  Fp t2 = (c0 + c1) * (o.c0 + o.c1);
  return Fp2(t0 - t1, t2 - t0 - t1);
}

Fp2 Fp2::Square() const {
  // (a + bi)^2 = (a + b)(a - b) + 2ab i
  Fp ab = c0 * c1;
  return Fp2((c0 + c1) * (c0 - c1), ab + ab);
}

Fp2 Fp2::Inverse() const {
  Fp n = Norm().Inverse();
  return Fp2(c0 * n, -(c1 * n));
}

bool Fp2::IsSquare() const {
  // a is a square in Fp2 exactly when its norm is a square in Fp.
  return Norm().IsSquare();
}

bool Fp2::Sqrt(Fp2* out) const {
  if (c1.IsZero()) {
    Fp s;
    if (c0.Sqrt(&s)) {
      *out = Fp2(s, Fp::Zero());
      return true;
    }
    // -1 is a non-square in Fp, so -c0 is a square and (s i)^2 = c0.
    if (!(-c0).Sqrt(&s)) return false;
    *out = Fp2(Fp::Zero(), s);
    return true;
  }
  Fp n;
  if (!Norm().Sqrt(&n)) return false;
  const Fp half = Fp::FromU64(2).Inverse();
  Fp t = (c0 + n) * half;
  Fp x0;
  if (!t.Sqrt(&x0)) {
    t = (c0 - n) * half;
    if (!t.Sqrt(&x0)) return false;
  }
  Fp x1 = c1 * (x0.Double()).Inverse();
  Fp2 root(x0, x1);
  if (root.Square() != *this) return false;
  *out = root;
  return true;
}

bool Fp2::Sgn0() const {
  bool sign0 = c0.IsOdd();
  bool zero0 = c0.IsZero();
  bool sign1 = c1.IsOdd();
  return sign0 || (zero0 && sign1);
}

bool Fp2::IsLexLarger() const {
  if (!c1.IsZero()) return c1.IsLexLarger();
  return c0.IsLexLarger();
}

}  // namespace kestrane::bls
