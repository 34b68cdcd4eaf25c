// The optimal ate pairing of BLS12-381: G1 x G2 -> the r-th roots of unity
// in Fp12.
#pragma once

#include "pkg/bls/fp12.h"
#include "pkg/bls/g2.h"

namespace kestrane::bls {

// A point of G1 (E(Fp): y^2 = x^3 + 4) as the pairing takes it.
struct G1Affine {
  Fp x;
  Fp y;
  bool infinity = true;

  static G1Affine Generator();
  G1Affine Negate() const {
    G1Affine n = *this;
    n.y = -y;
    return n;
  }
};

// Miller loop of the ate pairing over |x| = 0xd201000000010000, conjugated
// for the negative parameter. 1 when either point is at infinity.
Fp12 MillerLoop(const G1Affine& p, const G2Affine& q);
// Raises to (p^12 - 1) / r.
Fp12 FinalExponentiation(const Fp12& f);
Fp12 Pairing(const G1Affine& p, const G2Affine& q);

// True when e(p1, q1) * e(p2, q2) = 1, with one final exponentiation.
bool PairingProductIsOne(const G1Affine& p1, const G2Affine& q1, const G1Affine& p2,
                         const G2Affine& q2);

}  // namespace kestrane::bls
