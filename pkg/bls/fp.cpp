/*
 * Arithmetic in the prime field modulo p, the six-limb value in kP. Limbs are stored least
 * significant first, and every value is kept in Montgomery form, a·R mod p with R = 2^384. Values
 * enter through FromLimbs, which multiplies by R^2 in MontMul, and leave through ToLimbs, which
 * multiplies by plain 1. All other operations work directly on Montgomery limbs. Addition,
 * subtraction and the conditional helpers pick results with all-ones or zero masks rather than
 * branches. Pow is square-and-multiply, and Inverse, IsSquare and Sqrt are each one Pow with a
 * fixed exponent.
 */
#include "pkg/bls/fp.h"

#include "pkg/hex/hex.h"

namespace kestrane::bls {
namespace {

using u128 = unsigned __int128;

constexpr uint64_t kP[6] = {0xb9feffffffffaaabULL, 0x1eabfffeb153ffffULL, 0x6730d2a0f6b0f624ULL,
                            0x64774b84f38512bfULL, 0x4b1ba7b6434bacd7ULL, 0x1a0111ea397fe69aULL};
// R^2 mod p and R mod p, R = 2^384.
constexpr uint64_t kR2[6] = {0xf4df1f341c341746ULL, 0x0a76e6a609d104f1ULL, 0x8de5476c4c95b6d5ULL,
                             0x67eb88a9939d83c0ULL, 0x9a793e85b519952dULL, 0x11988fe592cae3aaULL};
// The Montgomery form of 1, returned by One and used as Pow's starting value.
constexpr uint64_t kOne[6] = {0x760900000002fffdULL, 0xebf4000bc40c0002ULL, 0x5f48985753c758baULL,
                              0x77ce585370525745ULL, 0x5c071a97a256ec6dULL, 0x15f65ec3fa80e493ULL};
// -p^-1 mod 2^64.
constexpr uint64_t kN0 = 0x89f3fffcfffcfffdULL;
constexpr uint64_t kPMinus2[6] = {0xb9feffffffffaaa9ULL, 0x1eabfffeb153ffffULL, 0x6730d2a0f6b0f624ULL,
                                  0x64774b84f38512bfULL, 0x4b1ba7b6434bacd7ULL, 0x1a0111ea397fe69aULL};
constexpr uint64_t kPPlus1Div4[6] = {0xee7fbfffffffeaabULL, 0x07aaffffac54ffffULL,
                                     0xd9cc34a83dac3d89ULL, 0xd91dd2e13ce144afULL,
                                     0x92c6e9ed90d2eb35ULL, 0x0680447a8e5ff9a6ULL};
constexpr uint64_t kPMinus1Div2[6] = {0xdcff7fffffffd555ULL, 0x0f55ffff58a9ffffULL,
                                      0xb39869507b587b12ULL, 0xb23ba5c279c2895fULL,
                                      0x258dd3db21a5d66bULL, 0x0d0088f51cbff34dULL};
// 2^256 in Montgomery form, for reducing 512-bit values.
constexpr uint64_t k2Pow256[6] = {0x075b3cd7c5ce820fULL, 0x3ec6ba621c3edb0bULL,
                                  0x168a13d82bff6bceULL, 0x87663c4bf8c449d2ULL,
                                  0x15f34c83ddc8d830ULL, 0x0f9628b49caa2e85ULL};

// out = a - b; returns the borrow (0 or 1).
uint64_t SubLimbs(uint64_t out[6], const uint64_t a[6], const uint64_t b[6]) {
  uint64_t borrow = 0;
  for (int i = 0; i < 6; ++i) {
    // When a - b - borrow goes negative, the 128-bit difference wraps and its high half is all
    // ones, so bit 0 of the high half is the new borrow.
    u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
    out[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  return borrow;
}

// out = mask ? a : b, mask all ones or zero.
void Select(uint64_t out[6], const uint64_t a[6], const uint64_t b[6], uint64_t mask) {
  for (int i = 0; i < 6; ++i) out[i] = (a[i] & mask) | (b[i] & ~mask);
}

// Reduces t (value below 2p, held in 6 limbs plus a carry) into [0, p).
void ReduceOnce(uint64_t out[6], const uint64_t t[6], uint64_t carry) {
  uint64_t s[6];
  uint64_t borrow = SubLimbs(s, t, kP);
  // Keep t only when t < p, that is when the subtraction borrowed without a carry.
  uint64_t keep_t = 0 - (borrow & (carry ^ 1));
  Select(out, t, s, keep_t);
}

void MontMul(uint64_t out[6], const uint64_t a[6], const uint64_t b[6]) {
  // Computes a·b·R^-1 mod p. Each of the six rounds adds a·b[i] into t, then adds m·p so that the
  // low limb becomes zero and can be dropped. t[7] catches the top carry. With a and b below p the
  // result is below 2p, and ReduceOnce brings it into range.
  uint64_t t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 6; ++j) {
      u128 s = static_cast<u128>(a[j]) * b[i] + t[j] + carry;
      t[j] = static_cast<uint64_t>(s);
      carry = static_cast<uint64_t>(s >> 64);
    }
    u128 s6 = static_cast<u128>(t[6]) + carry;
    t[6] = static_cast<uint64_t>(s6);
    t[7] = static_cast<uint64_t>(s6 >> 64);

    // kN0 is -p^-1 mod 2^64, so t[0] + m·p[0] is 0 mod 2^64. That is why the loop can start at j 1
    // and shift the limbs down by one.
    uint64_t m = t[0] * kN0;
    u128 s = static_cast<u128>(m) * kP[0] + t[0];
    carry = static_cast<uint64_t>(s >> 64);
    for (int j = 1; j < 6; ++j) {
      s = static_cast<u128>(m) * kP[j] + t[j] + carry;
      t[j - 1] = static_cast<uint64_t>(s);
      carry = static_cast<uint64_t>(s >> 64);
    }
    s = static_cast<u128>(t[6]) + carry;
    t[5] = static_cast<uint64_t>(s);
    t[6] = t[7] + static_cast<uint64_t>(s >> 64);
  }
  ReduceOnce(out, t, t[6]);
}

}  // namespace

Fp Fp::One() {
  Fp r;
  for (int i = 0; i < 6; ++i) r.l_[i] = kOne[i];
  return r;
}

Fp Fp::FromU64(uint64_t v) {
  uint64_t in[6] = {v, 0, 0, 0, 0, 0};
  Fp r;
  FromLimbs(in, &r);  // always below p
  return r;
}

bool Fp::FromLimbs(const uint64_t in[kFpLimbs], Fp* out) {
  uint64_t scratch[6];
  // No borrow means in is at least p, so the value is refused and out is left unchanged. Otherwise
  // MontMul(in, R^2) gives in·R, the Montgomery form.
  if (SubLimbs(scratch, in, kP) == 0) return false;  // in >= p
  MontMul(out->l_, in, kR2);
  return true;
}

bool Fp::FromBytes(const uint8_t in[kFpEncodedBytes], Fp* out) {
  uint64_t limbs[6];
  for (int i = 0; i < 6; ++i) {
    uint64_t w = 0;
    // Big-endian input: byte 0 is the most significant, so limb i comes from bytes (5-i)*8 to
    // (5-i)*8+7.
    for (int j = 0; j < 8; ++j) w = (w << 8) | in[(5 - i) * 8 + j];
    limbs[i] = w;
  }
  return FromLimbs(limbs, out);
}

Fp Fp::FromBytesWide(const uint8_t in[64]) {
  // value = hi * 2^256 + lo with hi, lo < 2^256 < p.
  uint64_t hi[6] = {0, 0, 0, 0, 0, 0};
  uint64_t lo[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    uint64_t h = 0;
    uint64_t l = 0;
    for (int j = 0; j < 8; ++j) {
      // The first 32 bytes form hi and the last 32 form lo, both big-endian.
      h = (h << 8) | in[(3 - i) * 8 + j];
      l = (l << 8) | in[32 + (3 - i) * 8 + j];
    }
    hi[i] = h;
    lo[i] = l;
  }
  Fp h;
  Fp l;
  FromLimbs(hi, &h);
  FromLimbs(lo, &l);
  Fp shift;
  for (int i = 0; i < 6; ++i) shift.l_[i] = k2Pow256[i];
  // shift already holds 2^256 in Montgomery form, so one Montgomery product gives hi·2^256 reduced
  // mod p, and adding l completes the 512-bit value mod p.
  return h * shift + l;
}

Fp Fp::FromHex(const char* hex) {
  uint64_t limbs[6] = {0, 0, 0, 0, 0, 0};
  for (const char* c = hex; *c != '\0'; ++c) {
    const int digit = hex::DigitValue(*c);
    // Any character that is not a hex digit counts as 0. Digits beyond 96 shift the oldest bits
    // out of the top limb.
    const uint64_t d = digit < 0 ? 0 : static_cast<uint64_t>(digit);
    for (int i = 5; i > 0; --i) limbs[i] = (limbs[i] << 4) | (limbs[i - 1] >> 60);
    limbs[0] = (limbs[0] << 4) | d;
  }
  Fp r;
  FromLimbs(limbs, &r);
  return r;
}

void Fp::ToLimbs(uint64_t out[kFpLimbs]) const {
  const uint64_t one[6] = {1, 0, 0, 0, 0, 0};
  // Multiplying by plain 1 rather than by kOne divides by R, which leaves the canonical value
  // below p.
  MontMul(out, l_, one);
}

void Fp::ToBytes(uint8_t out[kFpEncodedBytes]) const {
  uint64_t limbs[6];
  ToLimbs(limbs);
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 8; ++j) {
      out[(5 - i) * 8 + j] = static_cast<uint8_t>(limbs[i] >> (56 - 8 * j));
    }
  }
}

bool Fp::IsZero() const {
  uint64_t acc = 0;
  // Zero has all-zero limbs in Montgomery form too, so no conversion is needed. The OR runs over
  // every limb with no early exit.
  for (int i = 0; i < 6; ++i) acc |= l_[i];
  return acc == 0;
}

bool Fp::IsOdd() const {
  uint64_t limbs[6];
  ToLimbs(limbs);
  // Parity must be read from the canonical value. The Montgomery limbs' low bit says nothing about
  // it.
  return (limbs[0] & 1) != 0;
}

bool Fp::IsLexLarger() const {
  uint64_t limbs[6];
  ToLimbs(limbs);
  uint64_t scratch[6];
  // (p-1)/2 - v borrows exactly when v > (p-1)/2.
  return SubLimbs(scratch, kPMinus1Div2, limbs) != 0;
}

bool Fp::operator==(const Fp& o) const {
  uint64_t acc = 0;
  // Both sides are canonical Montgomery values below p, so equal values have equal limbs.
  for (int i = 0; i < 6; ++i) acc |= l_[i] ^ o.l_[i];
  return acc == 0;
}

Fp Fp::operator+(const Fp& o) const {
  uint64_t t[6];
  uint64_t carry = 0;
  for (int i = 0; i < 6; ++i) {
    u128 s = static_cast<u128>(l_[i]) + o.l_[i] + carry;
    t[i] = static_cast<uint64_t>(s);
    carry = static_cast<uint64_t>(s >> 64);
  }
  Fp r;
  // Both inputs are below p, so the sum is below 2p. Its carry out of limb 5 is passed to
  // ReduceOnce.
  ReduceOnce(r.l_, t, carry);
  return r;
}

Fp Fp::operator-(const Fp& o) const {
  uint64_t t[6];
  uint64_t borrow = SubLimbs(t, l_, o.l_);
  // Add p back when the subtraction went below zero.
  uint64_t mask = 0 - borrow;
  uint64_t carry = 0;
  Fp r;
  for (int i = 0; i < 6; ++i) {
    u128 s = static_cast<u128>(t[i]) + (kP[i] & mask) + carry;
    r.l_[i] = static_cast<uint64_t>(s);
    carry = static_cast<uint64_t>(s >> 64);
  }
  return r;
}

Fp Fp::operator-() const { return Fp() - *this; }

Fp Fp::operator*(const Fp& o) const {
  Fp r;
  MontMul(r.l_, l_, o.l_);
  return r;
}

Fp Fp::Pow(const uint64_t* e, size_t words) const {
  Fp acc = One();
  // Exponent words are least significant first and are scanned from the top bit down. Every call
  // does 64·words squarings whatever the bits are, and leading zero bits only square One.
  for (size_t w = words; w-- > 0;) {
    for (int b = 63; b >= 0; --b) {
      acc = acc.Square();
      if ((e[w] >> b) & 1) acc = acc * *this;
    }
  }
  return acc;
}

// By Fermat, a^(p-2) is a^-1 for nonzero a. Zero gives zero.
Fp Fp::Inverse() const { return Pow(kPMinus2, 6); }

bool Fp::IsSquare() const {
  // Euler's criterion: the power is 1 for a nonzero square, 0 for zero, and p-1 otherwise.
  Fp l = Pow(kPMinus1Div2, 6);
  return l.IsZero() || l == One();
}

bool Fp::Sqrt(Fp* out) const {
  // p = 3 mod 4: a^((p+1)/4) is a root whenever one exists.
  Fp s = Pow(kPPlus1Div4, 6);
  // The exponent gives a root only when this is a square, so squaring s again and comparing
  // decides. On false, out is left unchanged.
  if (s.Square() != *this) return false;
  *out = s;
  return true;
}

void Fp::CMov(Fp* dst, const Fp& src, bool cond) {
  // cond true makes the mask all ones and copies src. false keeps dst as it was.
  uint64_t mask = 0 - static_cast<uint64_t>(cond);
  Select(dst->l_, src.l_, dst->l_, mask);
}

}  // namespace kestrane::bls
