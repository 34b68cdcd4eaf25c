#include "pkg/bls/fp12.h"

namespace kestrane::bls {

Fp12 Fp12::operator*(const Fp12& o) const {
  Fp6 t0 = c0 * o.c0;
  Fp6 t1 = c1 * o.c1;
  Fp6 r1 = (c0 + c1) * (o.c0 + o.c1) - t0 - t1;
  return Fp12(t0 + t1.MulByV(), r1);
}

Fp12 Fp12::Square() const {
  // (a + b w)^2 = (a^2 + v b^2) + 2ab w, with two products:
  // a^2 + v b^2 = (a + b)(a + v b) - ab - v ab.
  Fp6 ab = c0 * c1;
  Fp6 r0 = (c0 + c1) * (c0 + c1.MulByV()) - ab - ab.MulByV();
  return Fp12(r0, ab + ab);
}

Fp12 Fp12::Inverse() const {
  // (a + b w)^-1 = (a - b w) / (a^2 - v b^2)
  Fp6 d = (c0.Square() - c1.Square().MulByV()).Inverse();
  return Fp12(c0 * d, -(c1 * d));
}

Fp12 Fp12::Pow(const uint64_t* e, size_t words) const {
  Fp12 acc = One();
  bool started = false;
  for (size_t w = words; w-- > 0;) {
    for (int b = 63; b >= 0; --b) {
      if (started) acc = acc.Square();
      if ((e[w] >> b) & 1) {
        acc = started ? acc * *this : *this;
        started = true;
      }
    }
  }
  return acc;
}

}  // namespace kestrane::bls
