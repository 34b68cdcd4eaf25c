// BLS12-381 G1 over OpenSSL's prime-curve arithmetic: E(Fp): y^2 = x^3 + 4 with
// the standard generator, order r and cofactor. The 48-byte compressed encoding
// is built here by hand (flags 0x80 compressed, 0x40 infinity, 0x20 "y is the
// larger of y and p - y"), not with SEC1 point encoding.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kestrane::bls {

inline constexpr size_t kFpBytes = 48;      // a base-field element, big-endian
inline constexpr size_t kScalarBytes = 32;  // a scalar / private key, big-endian
inline constexpr size_t kG1Bytes = 48;      // compressed G1 point

// Raised inside the layer when OpenSSL fails (allocation and the like); caught
// at the flat boundary.
class BlsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct EcPointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using EcPointPtr = std::unique_ptr<EC_POINT, EcPointFree>;

BnPtr NewBn();          // throws BlsError on allocation failure
BnCtxPtr NewBnCtx();    // throws BlsError on allocation failure
// Big-endian bytes to a number (throws BlsError on failure).
BnPtr BnFromBytes(const uint8_t* data, size_t len);
// A number as exactly len big-endian bytes, zero-padded (throws if it does not fit).
void BnToBytes(const BIGNUM* n, uint8_t* out, size_t len);

// Process-wide constants, built once (thread-safe) and never changed.
const BIGNUM* FieldPrime();   // p
const BIGNUM* GroupOrder();   // r
const EC_GROUP* G1Group();    // the curve with generator, r and cofactor

// A point of E(Fp); the values made by FromBytes, Generator and the arithmetic
// of points of G1 are in G1.
class G1Point {
 public:
  G1Point();  // the point at infinity
  G1Point(const G1Point& other);
  G1Point& operator=(const G1Point& other);
  G1Point(G1Point&&) noexcept = default;
  G1Point& operator=(G1Point&&) noexcept = default;
  ~G1Point() = default;

  static G1Point Generator();
  // Parses the 48-byte compressed encoding: flags, x < p, on the curve, in the
  // prime-order subgroup, canonical infinity. nullopt when refused.
  static std::optional<G1Point> FromBytes(const uint8_t in[kG1Bytes]);
  // A point from affine coordinates (48 bytes big-endian each); nullopt when
  // a coordinate is not below p or the point is not on the curve. No subgroup check.
  static std::optional<G1Point> FromAffine(const uint8_t x[kFpBytes], const uint8_t y[kFpBytes]);

  void ToBytes(uint8_t out[kG1Bytes]) const;
  // Affine coordinates, big-endian, zero-padded; false (nothing written) at infinity.
  bool ToAffine(uint8_t x[kFpBytes], uint8_t y[kFpBytes]) const;

  bool IsInfinity() const;
  bool IsOnCurve() const;
  bool InSubgroup() const;  // r * P is the point at infinity

  G1Point Add(const G1Point& other) const;
  G1Point Negate() const;
  // scalar (big-endian, any length up to 64 bytes) times this point, by
  // OpenSSL's constant-time ladder.
  G1Point Mul(const uint8_t* scalar_be, size_t len) const;
  // scalar * generator.
  static G1Point MulGenerator(const uint8_t* scalar_be, size_t len);

  bool Equals(const G1Point& other) const;

  const EC_POINT* get() const { return point_.get(); }
  EC_POINT* get() { return point_.get(); }

 private:
  explicit G1Point(EcPointPtr p) : point_(std::move(p)) {}
  EcPointPtr point_;
};

}  // namespace kestrane::bls

// The object behind a G1ElementT handle of the flat layer.
struct BlsG1Element {
  kestrane::bls::G1Point point;
};
