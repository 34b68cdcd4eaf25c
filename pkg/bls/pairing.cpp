#include "pkg/bls/pairing.h"

namespace kestrane::bls {
namespace {

// |x| of the curve family; x itself is negative.
constexpr uint64_t kAteLoop = 0xd201000000010000ULL;

// (p^6 + 1) / r, little-endian 64-bit words: the final exponentiation after
// the p^6 - 1 part.
constexpr uint64_t kFinalExpHard[32] = {
    0x8739e1cdc0705d6aULL, 0x09a5256de0381a16ULL, 0x9cf0f70a61c791e2ULL, 0x3a09c4497903f76eULL,
    0x2d7271563890f133ULL, 0x224741b36fec7760ULL, 0x338259c22a12bd40ULL, 0x38ee1cd4778e0de7ULL,
    0xc3b5ef4b188a20b0ULL, 0x1d615d49e2764d7bULL, 0x816101ddd076117dULL, 0xf007c01e7ebe3afcULL,
    0x27d7bd90935021c3ULL, 0xc3b5e2f557c0b15fULL, 0x5e886c94c4f82384ULL, 0xee6a95db11e63f56ULL,
    0x2b822f514a9c4f6fULL, 0x12d6a874d21b73daULL, 0x1304275ef499dffbULL, 0x967878febcb95d1fULL,
    0x4744497f8b2f2922ULL, 0x85a2e707f0841855ULL, 0x9f0c50126c802eecULL, 0xfb46e197bd2fa489ULL,
    0x548ce0809bc5f61aULL, 0xcf56fb1573beaa8cULL, 0xad7375a3763bdf7cULL, 0xe0ec9031179bdeccULL,
    0x6579aea83c48c1daULL, 0xdbf85ae664cf5bb3ULL, 0x7b6f235c55ca7566ULL, 0x000028b314877503ULL};

// The line of slope lambda through t (on the twist), evaluated at p and
// multiplied by w^3, a factor the final exponentiation removes:
// (lambda x_t - y_t) - lambda x_p v + y_p v w.
Fp12 LineValue(const Fp2& lambda, const Fp2& xt, const Fp2& yt, const G1Affine& p) {
  Fp6 c0(lambda * xt - yt, -(lambda * p.x), Fp2::Zero());
  Fp6 c1(Fp2::Zero(), Fp2(p.y, Fp::Zero()), Fp2::Zero());
  return Fp12(c0, c1);
}

}  // namespace

G1Affine G1Affine::Generator() {
  static const G1Affine g = [] {
    G1Affine a;
    a.x = Fp::FromHex(
        "17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb");
    a.y = Fp::FromHex(
        "08b3f481e3aaa0f1a09e30ed741d8ae4fcf5e095d5d00af600db18cb2c04b3edd03cc744a2888ae40caa232946c5e7e1");
    a.infinity = false;
    return a;
  }();
  return g;
}

Fp12 MillerLoop(const G1Affine& p, const G2Affine& q) {
  if (p.infinity || q.infinity) return Fp12::One();
  Fp2 xt = q.x;
  Fp2 yt = q.y;
  Fp12 f = Fp12::One();
  const Fp2 three = Fp2::FromU64(3, 0);
  for (int bit = 62; bit >= 0; --bit) {
    // T is a multiple [k]Q with 0 < k < r of a point of order r, so 2T and
    // T + Q below are never at infinity and the denominators never vanish.
    Fp2 lambda = three * xt.Square() * yt.Double().Inverse();
    f = f.Square() * LineValue(lambda, xt, yt, p);
    Fp2 x2 = lambda.Square() - xt.Double();
    yt = lambda * (xt - x2) - yt;
    xt = x2;
    if ((kAteLoop >> bit) & 1) {
      lambda = (q.y - yt) * (q.x - xt).Inverse();
      f = f * LineValue(lambda, xt, yt, p);
      Fp2 x3 = lambda.Square() - xt - q.x;
      yt = lambda * (xt - x3) - yt;
      xt = x3;
    }
  }
  return f.Conjugate();
}

Fp12 FinalExponentiation(const Fp12& f) {
  // f^(p^6 - 1) by one conjugation and one inversion, then the rest.
  Fp12 g = f.Conjugate() * f.Inverse();
  return g.Pow(kFinalExpHard, 32);
}

Fp12 Pairing(const G1Affine& p, const G2Affine& q) { return FinalExponentiation(MillerLoop(p, q)); }

bool PairingProductIsOne(const G1Affine& p1, const G2Affine& q1, const G1Affine& p2,
                         const G2Affine& q2) {
  return FinalExponentiation(MillerLoop(p1, q1) * MillerLoop(p2, q2)).IsOne();
}

}  // namespace kestrane::bls
