// The BLS12-381 base field Fp, p = 0x1a0111ea...ffffaaab (381 bits), in
// Montgomery form over six 64-bit limbs. Arithmetic is branch-free in the
// values (add, sub, mul, conditional moves), so it may carry secret data;
// exponentiation takes public exponents only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrane::bls {

inline constexpr size_t kFpLimbs = 6;
inline constexpr size_t kFpEncodedBytes = 48;  // big-endian, canonical

class Fp {
 public:
  Fp() = default;  // zero

  static Fp Zero() { return Fp(); }
  static Fp One();
  static Fp FromU64(uint64_t v);
  // From little-endian canonical limbs; false when the value is not below p.
  static bool FromLimbs(const uint64_t in[kFpLimbs], Fp* out);
  // 48 bytes big-endian; false when the value is not below p.
  static bool FromBytes(const uint8_t in[kFpEncodedBytes], Fp* out);
  // 64 bytes big-endian, reduced modulo p (hashing to the field).
  static Fp FromBytesWide(const uint8_t in[64]);
  // A built-in constant: up to 96 hexadecimal digits, big-endian, below p.
  static Fp FromHex(const char* hex);

  void ToBytes(uint8_t out[kFpEncodedBytes]) const;
  void ToLimbs(uint64_t out[kFpLimbs]) const;  // canonical, little-endian

  bool IsZero() const;
  bool IsOdd() const;          // of the canonical value
  bool IsLexLarger() const;    // canonical value > (p - 1) / 2
  bool operator==(const Fp& o) const;
  bool operator!=(const Fp& o) const { return !(*this == o); }

  Fp operator+(const Fp& o) const;
  Fp operator-(const Fp& o) const;
  Fp operator-() const;
  Fp operator*(const Fp& o) const;
  Fp& operator+=(const Fp& o) { return *this = *this + o; }
  Fp& operator-=(const Fp& o) { return *this = *this - o; }
  Fp& operator*=(const Fp& o) { return *this = *this * o; }
  Fp Square() const { return *this * *this; }
  Fp Double() const { return *this + *this; }

  // this^e for a public exponent given as little-endian 64-bit words.
  Fp Pow(const uint64_t* e, size_t words) const;
  Fp Inverse() const;  // 0 gives 0
  bool IsSquare() const;  // 0 counts as a square
  // A square root when one exists.
  bool Sqrt(Fp* out) const;

  // dst = cond ? src : dst, without a branch on cond.
  static void CMov(Fp* dst, const Fp& src, bool cond);

 private:
  uint64_t l_[kFpLimbs] = {0, 0, 0, 0, 0, 0};
};

}  // namespace kestrane::bls
