/*
 * Implements Fp6 multiplication and inversion purely from Fp2 arithmetic, turning every v^3 that
 * appears into a multiple of the non-residue 1 + i.
 */
#include "pkg/bls/fp6.h"

namespace kestrane::bls {

Fp6 Fp6::operator*(const Fp6& o) const {
  // Karatsuba over the three coefficients; v^3 = 1 + i folds the high terms.
  Fp2 t0 = c0 * o.c0;
  Fp2 t1 = c1 * o.c1;
  Fp2 t2 = c2 * o.c2;
  Fp2 r0 = ((c1 + c2) * (o.c1 + o.c2) - t1 - t2).MulByNonResidue() + t0;
  Fp2 r1 = (c0 + c1) * (o.c0 + o.c1) - t0 - t1 + t2.MulByNonResidue();
  Fp2 r2 = (c0 + c2) * (o.c0 + o.c2) - t0 - t2 + t1;
  return Fp6(r0, r1, r2);
}

Fp6 Fp6::Inverse() const {
  Fp2 t0 = c0.Square() - (c1 * c2).MulByNonResidue();
  Fp2 t1 = c2.Square().MulByNonResidue() - c0 * c1;
  Fp2 t2 = c1.Square() - c0 * c2;
  // d = c0 t0 + (1 + i)(c2 t1 + c1 t2) is the norm of this element down to Fp2. For a zero input d
  // is zero, Fp2's inverse gives zero, and so zero maps to zero.
  Fp2 d = c0 * t0 + (c2 * t1).MulByNonResidue() + (c1 * t2).MulByNonResidue();
  Fp2 inv = d.Inverse();
  return Fp6(t0 * inv, t1 * inv, t2 * inv);
}

}  // namespace kestrane::bls
