/*
 * Builds BLS12-381's G1 curve once as an OpenSSL EC_GROUP and wraps OpenSSL points in G1Point for
 * parsing, encoding and arithmetic. TheCurve holds p, r and the group, and FieldPrime, GroupOrder
 * and G1Group hand out pointers into it; each point is allocated on that group through NewPoint.
 * FromBytes strips the flags, solves y^2 = x^3 + 4 with BN_mod_sqrt, picks the root named by the
 * 0x20 flag and checks the subgroup, and ToBytes writes the same flags back. OpenSSL failures
 * either become BlsError through Check or yield nullopt after the error queue is cleared.
 */
#include "pkg/bls/g1.h"

#include <openssl/err.h>

#include <cstring>

namespace kestrane::bls {
namespace {

// BLS12-381 parameters.
constexpr const char* kPHex =
    "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab";
constexpr const char* kRHex = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";
constexpr const char* kCofactorHex = "396c8c005555e1568c00aaab0000aaab";
constexpr const char* kGxHex =
    "17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb";
constexpr const char* kGyHex =
    "08b3f481e3aaa0f1a09e30ed741d8ae4fcf5e095d5d00af600db18cb2c04b3edd03cc744a2888ae40caa232946c5e7e1";

// The OpenSSL calls checked here return 1 on success. On anything else the thread's error queue is
// cleared, so a stale error is not seen by later calls, and the failure is thrown.
void Check(int ok, const char* what) {
  if (ok != 1) {
    ERR_clear_error();
    throw BlsError(what);
  }
}

// With b null, BN_hex2bn allocates the number and returns the count of digits consumed, so zero
// means the constant did not parse.
BnPtr FromHex(const char* hex) {
  BIGNUM* b = nullptr;
  if (BN_hex2bn(&b, hex) == 0) throw BlsError("bad constant");
  return BnPtr(b);
}

struct Curve {
  BnPtr p;
  BnPtr r;
  EC_GROUP* group = nullptr;
  ~Curve() { EC_GROUP_free(group); }  // runs only when building fails
};

// Each step throws on failure, and the unique_ptr then destroys the partial Curve. On success
// ownership passes to TheCurve's static reference and is never freed. Setting a = 0 and b = 4
// gives y^2 = x^3 + 4 over p, and the generator is attached with order r and the cofactor.
Curve* BuildCurve() {
  auto c = std::make_unique<Curve>();
  c->p = FromHex(kPHex);
  c->r = FromHex(kRHex);
  BnPtr a = NewBn();
  BN_zero(a.get());
  BnPtr b = NewBn();
  Check(BN_set_word(b.get(), 4), "BN_set_word");
  BnCtxPtr ctx = NewBnCtx();
  c->group = EC_GROUP_new_curve_GFp(c->p.get(), a.get(), b.get(), ctx.get());
  if (c->group == nullptr) throw BlsError("EC_GROUP_new_curve_GFp");
  EcPointPtr g(EC_POINT_new(c->group));
  if (!g) throw BlsError("EC_POINT_new");
  BnPtr gx = FromHex(kGxHex);
  BnPtr gy = FromHex(kGyHex);
  Check(EC_POINT_set_affine_coordinates(c->group, g.get(), gx.get(), gy.get(), ctx.get()),
        "generator");
  BnPtr h = FromHex(kCofactorHex);
  Check(EC_GROUP_set_generator(c->group, g.get(), c->r.get(), h.get()), "EC_GROUP_set_generator");
  return c.release();
}

const Curve& TheCurve() {
  // Built once, lives until the process ends.
  static const Curve& curve = *BuildCurve();
  return curve;
}

// Build the curve before the entry point runs; a failure here is retried (and
// reported) by the first real use.
[[maybe_unused]] const bool kCurveBuilt = [] {
  try {
    TheCurve();
    return true;
  } catch (...) {
    // Swallowing the exception keeps a failure during static initialization from terminating the
    // program.
    return false;
  }
}();

EcPointPtr NewPoint() {
  EcPointPtr p(EC_POINT_new(G1Group()));
  if (!p) throw BlsError("EC_POINT_new");
  return p;
}

// x^3 + 4 mod p.
BnPtr CurveRhs(const BIGNUM* x, BN_CTX* ctx) {
  BnPtr t = NewBn();
  Check(BN_mod_sqr(t.get(), x, FieldPrime(), ctx), "BN_mod_sqr");
  Check(BN_mod_mul(t.get(), t.get(), x, FieldPrime(), ctx), "BN_mod_mul");
  BnPtr four = NewBn();
  Check(BN_set_word(four.get(), 4), "BN_set_word");
  Check(BN_mod_add(t.get(), t.get(), four.get(), FieldPrime(), ctx), "BN_mod_add");
  return t;
}

// True when y is the larger of y and p - y.
bool IsLargerRoot(const BIGNUM* y) {
  BnPtr neg = NewBn();
  // y is below p here, so p - y is the other root and never negative. For y = 0 the difference is
  // p, so zero never counts as larger.
  Check(BN_sub(neg.get(), FieldPrime(), y), "BN_sub");
  return BN_cmp(y, neg.get()) > 0;
}

}  // namespace

BnPtr NewBn() {
  BnPtr b(BN_new());
  if (!b) throw BlsError("BN_new");
  return b;
}

BnCtxPtr NewBnCtx() {
  BnCtxPtr c(BN_CTX_new());
  if (!c) throw BlsError("BN_CTX_new");
  return c;
}

BnPtr BnFromBytes(const uint8_t* data, size_t len) {
  BnPtr b = NewBn();
  if (BN_bin2bn(data, static_cast<int>(len), b.get()) == nullptr) throw BlsError("BN_bin2bn");
  return b;
}

void BnToBytes(const BIGNUM* n, uint8_t* out, size_t len) {
  // Always padded: a short number must still fill the whole field.
  if (BN_bn2binpad(n, out, static_cast<int>(len)) != static_cast<int>(len)) {
    throw BlsError("number does not fit");
  }
}

// Each accessor forces curve construction on first use.
const BIGNUM* FieldPrime() { return TheCurve().p.get(); }
const BIGNUM* GroupOrder() { return TheCurve().r.get(); }
const EC_GROUP* G1Group() { return TheCurve().group; }

G1Point::G1Point() : point_(NewPoint()) {
  Check(EC_POINT_set_to_infinity(G1Group(), point_.get()), "EC_POINT_set_to_infinity");
}

G1Point::G1Point(const G1Point& other) : point_(NewPoint()) {
  Check(EC_POINT_copy(point_.get(), other.point_.get()), "EC_POINT_copy");
}

// Copying into a fresh point before replacing point_ leaves this object unchanged if allocation or
// the copy throws.
G1Point& G1Point::operator=(const G1Point& other) {
  if (this != &other) {
    EcPointPtr p = NewPoint();
    Check(EC_POINT_copy(p.get(), other.point_.get()), "EC_POINT_copy");
    point_ = std::move(p);
  }
  return *this;
}

G1Point G1Point::Generator() {
  EcPointPtr p = NewPoint();
  Check(EC_POINT_copy(p.get(), EC_GROUP_get0_generator(G1Group())), "EC_POINT_copy");
  return G1Point(std::move(p));
}

std::optional<G1Point> G1Point::FromBytes(const uint8_t in[kG1Bytes]) {
  const uint8_t first = in[0];
  if ((first & 0x80) == 0) return std::nullopt;  // only the compressed form exists here
  if ((first & 0x40) != 0) {
    // Infinity has exactly one encoding: 0xC0 and zeros.
    if (first != 0xC0) return std::nullopt;
    for (size_t i = 1; i < kG1Bytes; ++i) {
      if (in[i] != 0) return std::nullopt;
    }
    return G1Point();
  }
  // Bit 5 selects which of y and p - y the encoding means.
  const bool larger = (first & 0x20) != 0;
  uint8_t xb[kFpBytes];
  std::memcpy(xb, in, kFpBytes);
  // Masking with 0x1f clears the three flag bits and leaves the 381-bit x.
  xb[0] &= 0x1f;
  BnPtr x = BnFromBytes(xb, kFpBytes);
  // Refusing x >= p keeps one encoding per point.
  if (BN_cmp(x.get(), FieldPrime()) >= 0) return std::nullopt;

  BnCtxPtr ctx = NewBnCtx();
  BnPtr rhs = CurveRhs(x.get(), ctx.get());
  BnPtr y = NewBn();
  // BN_mod_sqrt returns null and queues an error when rhs is a non-residue.
  if (BN_mod_sqrt(y.get(), rhs.get(), FieldPrime(), ctx.get()) == nullptr) {
    ERR_clear_error();  // not a square: no point with this x
    return std::nullopt;
  }
  // Make sure it really is a root (OpenSSL only promises this for primes it can test).
  BnPtr check = NewBn();
  Check(BN_mod_sqr(check.get(), y.get(), FieldPrime(), ctx.get()), "BN_mod_sqr");
  if (BN_cmp(check.get(), rhs.get()) != 0) return std::nullopt;
  // Only a nonzero root is flipped. When the root found is on the wrong side of the flag, it
  // becomes p - y.
  if (!BN_is_zero(y.get()) && IsLargerRoot(y.get()) != larger) {
    Check(BN_sub(y.get(), FieldPrime(), y.get()), "BN_sub");
  }
  EcPointPtr p = NewPoint();
  // Setting affine coordinates also runs OpenSSL's on-curve test; its failure here is a refusal,
  // not an exception.
  if (EC_POINT_set_affine_coordinates(G1Group(), p.get(), x.get(), y.get(), ctx.get()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  G1Point point(std::move(p));
  // E(Fp) also has points outside G1, because of the cofactor, and the r-multiple test turns them
  // away.
  if (!point.InSubgroup()) return std::nullopt;
  return point;
}

std::optional<G1Point> G1Point::FromAffine(const uint8_t x[kFpBytes], const uint8_t y[kFpBytes]) {
  BnPtr bx = BnFromBytes(x, kFpBytes);
  BnPtr by = BnFromBytes(y, kFpBytes);
  // Both coordinates must be below p, so each affine point has a single byte form.
  if (BN_cmp(bx.get(), FieldPrime()) >= 0 || BN_cmp(by.get(), FieldPrime()) >= 0) {
    return std::nullopt;
  }
  BnCtxPtr ctx = NewBnCtx();
  EcPointPtr p = NewPoint();
  if (EC_POINT_set_affine_coordinates(G1Group(), p.get(), bx.get(), by.get(), ctx.get()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return G1Point(std::move(p));
}

void G1Point::ToBytes(uint8_t out[kG1Bytes]) const {
  uint8_t x[kFpBytes];
  uint8_t y[kFpBytes];
  if (!ToAffine(x, y)) {
    // Infinity is written as 0xC0 followed by zeros, the only infinity form that FromBytes
    // accepts.
    std::memset(out, 0, kG1Bytes);
    out[0] = 0xC0;
    return;
  }
  BnPtr by = BnFromBytes(y, kFpBytes);
  // x is below the 381-bit p, so its top three bits are zero and the flags can be ORed in without
  // clashing.
  std::memcpy(out, x, kG1Bytes);
  out[0] |= 0x80;
  if (IsLargerRoot(by.get())) out[0] |= 0x20;
}

bool G1Point::ToAffine(uint8_t x[kFpBytes], uint8_t y[kFpBytes]) const {
  // Infinity has no affine coordinates, so nothing is written.
  if (IsInfinity()) return false;
  BnCtxPtr ctx = NewBnCtx();
  BnPtr bx = NewBn();
  BnPtr by = NewBn();
  Check(EC_POINT_get_affine_coordinates(G1Group(), point_.get(), bx.get(), by.get(), ctx.get()),
        "EC_POINT_get_affine_coordinates");
  BnToBytes(bx.get(), x, kFpBytes);
  BnToBytes(by.get(), y, kFpBytes);
  return true;
}

bool G1Point::IsInfinity() const { return EC_POINT_is_at_infinity(G1Group(), point_.get()) == 1; }

bool G1Point::IsOnCurve() const {
  BnCtxPtr ctx = NewBnCtx();
  const int on = EC_POINT_is_on_curve(G1Group(), point_.get(), ctx.get());
  // A return of -1 signals an OpenSSL error. It is counted as off the curve after the queue is
  // cleared.
  if (on < 0) ERR_clear_error();
  return on == 1;
}

bool G1Point::InSubgroup() const {
  uint8_t r[kScalarBytes];
  // r is prime, so r P is infinity only when P is infinity or has order r. BnToBytes throws if r
  // needed more than 32 bytes.
  BnToBytes(GroupOrder(), r, kScalarBytes);
  return Mul(r, kScalarBytes).IsInfinity();
}

G1Point G1Point::Add(const G1Point& other) const {
  BnCtxPtr ctx = NewBnCtx();
  EcPointPtr p = NewPoint();
  Check(EC_POINT_add(G1Group(), p.get(), point_.get(), other.point_.get(), ctx.get()), "EC_POINT_add");
  return G1Point(std::move(p));
}

G1Point G1Point::Negate() const {
  G1Point copy(*this);
  BnCtxPtr ctx = NewBnCtx();
  // Inversion works in place on the copy, leaving this point untouched.
  Check(EC_POINT_invert(G1Group(), copy.point_.get(), ctx.get()), "EC_POINT_invert");
  return copy;
}

G1Point G1Point::Mul(const uint8_t* scalar_be, size_t len) const {
  BnPtr k = BnFromBytes(scalar_be, len);
  // The constant-time flag makes OpenSSL avoid branching on the scalar's bits.
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  BnCtxPtr ctx = NewBnCtx();
  EcPointPtr p = NewPoint();
  Check(EC_POINT_mul(G1Group(), p.get(), nullptr, point_.get(), k.get(), ctx.get()), "EC_POINT_mul");
  return G1Point(std::move(p));
}

G1Point G1Point::MulGenerator(const uint8_t* scalar_be, size_t len) {
  BnPtr k = BnFromBytes(scalar_be, len);
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  BnCtxPtr ctx = NewBnCtx();
  EcPointPtr p = NewPoint();
  // Passing the scalar in the generator slot multiplies the generator that BuildCurve set on the
  // group.
  Check(EC_POINT_mul(G1Group(), p.get(), k.get(), nullptr, nullptr, ctx.get()), "EC_POINT_mul");
  return G1Point(std::move(p));
}

bool G1Point::Equals(const G1Point& other) const {
  BnCtxPtr ctx = NewBnCtx();
  const int cmp = EC_POINT_cmp(G1Group(), point_.get(), other.point_.get(), ctx.get());
  // EC_POINT_cmp returns 0 for equal, 1 for different and -1 on error. The error is thrown rather
  // than read as unequal.
  if (cmp < 0) {
    ERR_clear_error();
    throw BlsError("EC_POINT_cmp");
  }
  return cmp == 0;
}

}  // namespace kestrane::bls
