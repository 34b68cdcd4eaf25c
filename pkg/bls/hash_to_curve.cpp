/*
 * Turns a message and a domain tag into a G2 point in stages. ExpandMessageXmd stretches them into
 * bytes by chained SHA-256 calls, and HashToFieldFp2 cuts those bytes into 64-byte halves of Fp2
 * elements. MapToCurveG2 sends each element through simplified SWU onto the isogenous curve and
 * back to E' by the isogeny, and ClearCofactorG2 multiplies by h_eff. HashToG2 runs the chain for
 * two elements and adds their images before clearing. Oversized requests and SHA-256 failures
 * throw HashToCurveError.
 */
#include "pkg/bls/hash_to_curve.h"

#include <openssl/evp.h>

#include <initializer_list>
#include <memory>
#include <utility>

namespace kestrane::bls {
namespace {

constexpr size_t kDigestBytes = 32;
constexpr size_t kBlockBytes = 64;
constexpr size_t kFieldChunk = 64;  // L = ceil((381 + 128) / 8)

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// SHA-256 over the concatenation of the given pieces.
void Sha256Parts(std::initializer_list<std::pair<const uint8_t*, size_t>> parts,
                 uint8_t out[kDigestBytes]) {
  // The unique_ptr frees the context on every exit, including the throws below.
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw HashToCurveError("sha256 init failed");
  }
  for (const auto& [data, len] : parts) {
    // Empty pieces are skipped, so a null pointer with length 0 never reaches the digest.
    if (len != 0 && EVP_DigestUpdate(ctx.get(), data, len) != 1) {
      throw HashToCurveError("sha256 update failed");
    }
  }
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out, &n) != 1 || n != kDigestBytes) {
    throw HashToCurveError("sha256 final failed");
  }
}

Fp2 Fp2Hex(const char* c0, const char* c1) { return Fp2(Fp::FromHex(c0), Fp::FromHex(c1)); }

struct IsoConstants {
  Fp2 a;  // A' = 240 i
  Fp2 b;  // B' = 1012 (1 + i)
  Fp2 z;  // Z = -(2 + i)
  Fp2 x_num[4];
  Fp2 x_den[2];  // monic degree 2: the x^2 coefficient is 1
  Fp2 y_num[4];
  Fp2 y_den[3];  // monic degree 3
};

const IsoConstants& Iso() {
  // Built once on the first call by function-local static initialization and never freed, so the
  // returned reference stays valid.
  static const IsoConstants* k = [] {
    auto* c = new IsoConstants;
    c->a = Fp2::FromU64(0, 240);
    c->b = Fp2::FromU64(1012, 1012);
    c->z = -Fp2::FromU64(2, 1);
    const char* k10 =
        "5c759507e8e333ebb5b7a9a47d7ed8532c52d39fd3a042a88b58423c50ae15d5c2638e343d9c71c6238aaaaaaaa97d6";
    c->x_num[0] = Fp2Hex(k10, k10);
    c->x_num[1] = Fp2Hex(
        "0",
        "11560bf17baa99bc32126fced787c88f984f87adf7ae0c7f9a208c6b4f20a4181472aaa9cb8d555526a9ffffffffc71a");
    c->x_num[2] = Fp2Hex(
        "11560bf17baa99bc32126fced787c88f984f87adf7ae0c7f9a208c6b4f20a4181472aaa9cb8d555526a9ffffffffc71e",
        "8ab05f8bdd54cde190937e76bc3e447cc27c3d6fbd7063fcd104635a790520c0a395554e5c6aaaa9354ffffffffe38d");
    c->x_num[3] = Fp2Hex(
        "171d6541fa38ccfaed6dea691f5fb614cb14b4e7f4e810aa22d6108f142b85757098e38d0f671c7188e2aaaaaaaa5ed1",
        "0");
    c->x_den[0] = Fp2Hex(
        "0",
        "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaa63");
    c->x_den[1] = Fp2Hex(
        "c",
        "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaa9f");
    const char* k30 =
        "1530477c7ab4113b59a4c18b076d11930f7da5d4a07f649bf54439d87d27e500fc8c25ebf8c92f6812cfc71c71c6d706";
    c->y_num[0] = Fp2Hex(k30, k30);
    c->y_num[1] = Fp2Hex(
        "0",
        "5c759507e8e333ebb5b7a9a47d7ed8532c52d39fd3a042a88b58423c50ae15d5c2638e343d9c71c6238aaaaaaaa97be");
    c->y_num[2] = Fp2Hex(
        "11560bf17baa99bc32126fced787c88f984f87adf7ae0c7f9a208c6b4f20a4181472aaa9cb8d555526a9ffffffffc71c",
        "8ab05f8bdd54cde190937e76bc3e447cc27c3d6fbd7063fcd104635a790520c0a395554e5c6aaaa9354ffffffffe38f");
    c->y_num[3] = Fp2Hex(
        "124c9ad43b6cf79bfbf7043de3811ad0761b0f37a1e26286b0e977c69aa274524e79097a56dc4bd9e1b371c71c718b10",
        "0");
    const char* k40 =
        "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffa8fb";
    c->y_den[0] = Fp2Hex(k40, k40);
    c->y_den[1] = Fp2Hex(
        "0",
        "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffa9d3");
    c->y_den[2] = Fp2Hex(
        "12",
        "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaa99");
    return c;
  }();
  return *k;
}

// h_eff of the suite, little-endian 64-bit words.
constexpr uint64_t kHEff[10] = {0xe8020005aaa95551ULL, 0x59894c0adebbf6b4ULL, 0xe954cbc06689f6a3ULL,
                                0x2ec0ec69d7477c1aULL, 0x6d82bf015d1212b0ULL, 0x329c2f178731db95ULL,
                                0x9986ff031508ffe1ULL, 0x88e2a8e9145ad768ULL, 0x584c6a0ea91b3528ULL,
                                0x0bc69f08f2ee75b3ULL};

// Horner evaluation with an implicit leading coefficient of 1 when monic.
Fp2 EvalPoly(const Fp2* k, size_t n, const Fp2& x, bool monic) {
  // For monic n = 2 the loop goes from acc = 1 to x + k[1], then to x^2 + k[1] x + k[0]; non-monic
  // n = 4 starts at k[3] and ends at k[3] x^3 + k[2] x^2 + k[1] x + k[0].
  Fp2 acc = monic ? Fp2::One() : k[n - 1];
  size_t top = monic ? n : n - 1;
  for (size_t i = top; i-- > 0;) acc = acc * x + k[i];
  return acc;
}

}  // namespace

std::vector<uint8_t> ExpandMessageXmd(const uint8_t* msg, size_t msg_len, std::string_view dst,
                                      size_t out_len) {
  if (dst.size() > 255) throw HashToCurveError("domain separation tag too long");
  // ell counts 32-byte blocks, rounded up: 256 bytes needs 8, while 255 * 32 + 1 bytes needs 256
  // and is refused.
  const size_t ell = (out_len + kDigestBytes - 1) / kDigestBytes;
  if (ell > 255 || out_len > 65535) throw HashToCurveError("requested output too long");

  std::vector<uint8_t> dst_prime(dst.begin(), dst.end());
  // DST' is the tag followed by one byte holding its length.
  dst_prime.push_back(static_cast<uint8_t>(dst.size()));
  const uint8_t z_pad[kBlockBytes] = {};
  // Two-byte big-endian output length followed by a zero byte.
  const uint8_t lib_str[3] = {static_cast<uint8_t>(out_len >> 8), static_cast<uint8_t>(out_len),
                              0};
  if (msg == nullptr) msg_len = 0;

  uint8_t b0[kDigestBytes];
  // b0 hashes a zero block, the message, the length string and DST'; it is never output itself,
  // only mixed into each block below.
  Sha256Parts({{z_pad, sizeof z_pad},
               {msg, msg_len},
               {lib_str, sizeof lib_str},
               {dst_prime.data(), dst_prime.size()}},
              b0);

  std::vector<uint8_t> out;
  out.reserve(ell * kDigestBytes);
  uint8_t prev[kDigestBytes];
  for (size_t i = 1; i <= ell; ++i) {
    uint8_t in[kDigestBytes];
    // b1 hashes b0 itself, and each later block hashes b0 XOR the previous block, chaining every
    // output to the one before.
    for (size_t j = 0; j < kDigestBytes; ++j) in[j] = i == 1 ? b0[j] : (b0[j] ^ prev[j]);
    // ell is at most 255 here, so the index fits in one byte.
    const uint8_t idx = static_cast<uint8_t>(i);
    Sha256Parts({{in, sizeof in}, {&idx, 1}, {dst_prime.data(), dst_prime.size()}}, prev);
    out.insert(out.end(), prev, prev + kDigestBytes);
  }
  // Drops the tail of the last block when out_len is not a multiple of 32; out_len 0 gives an
  // empty vector, though b0 is still computed.
  out.resize(out_len);
  return out;
}

std::vector<Fp2> HashToFieldFp2(const uint8_t* msg, size_t msg_len, std::string_view dst,
                                size_t count) {
  // Each element takes 2 * 64 bytes, so count 2 asks for 256 bytes, which is 8 blocks.
  std::vector<uint8_t> bytes = ExpandMessageXmd(msg, msg_len, dst, count * 2 * kFieldChunk);
  std::vector<Fp2> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* at = bytes.data() + i * 2 * kFieldChunk;
    // The first 64 bytes become c0 and the next 64 become c1.
    out.emplace_back(Fp::FromBytesWide(at), Fp::FromBytesWide(at + kFieldChunk));
  }
  return out;
}

G2Point MapToCurveG2(const Fp2& u) {
  const IsoConstants& k = Iso();
  // Simplified SWU on E2'. The input is public, so plain branches are fine.
  Fp2 zu2 = k.z * u.Square();
  // tv1 = Z^2 u^4 + Z u^2, which is zero for u = 0, where 1 / tv1 below would not exist.
  Fp2 tv1 = zu2.Square() + zu2;
  Fp2 x1;
  if (tv1.IsZero()) {
    x1 = k.b * (k.z * k.a).Inverse();
  } else {
    x1 = (-k.b) * k.a.Inverse() * (Fp2::One() + tv1.Inverse());
  }
  Fp2 gx1 = x1.Square() * x1 + k.a * x1 + k.b;
  Fp2 x;
  Fp2 y;
  if (gx1.Sqrt(&y)) {
    x = x1;
  } else {
    // x2 = Z u^2 x1, the second SWU candidate.
    x = zu2 * x1;
    Fp2 gx2 = x.Square() * x + k.a * x + k.b;
    // gx2 = Z^3 u^6 gx1 is a square whenever gx1 is not.
    if (!gx2.Sqrt(&y)) throw HashToCurveError("no square root in the SWU map");
  }
  // Picks the root whose Sgn0 matches u's, fixing one of the two square roots.
  if (u.Sgn0() != y.Sgn0()) y = -y;

  // The 3-isogeny E2' -> E'.
  Fp2 x_den = EvalPoly(k.x_den, 2, x, true);
  Fp2 y_den = EvalPoly(k.y_den, 3, x, true);
  // A zero denominator is the isogeny's exceptional case; it maps to infinity before any Inverse
  // call.
  if (x_den.IsZero() || y_den.IsZero()) return G2Point::Infinity();
  Fp2 x_num = EvalPoly(k.x_num, 4, x, false);
  Fp2 y_num = EvalPoly(k.y_num, 4, x, false);
  return G2Point::FromAffine(x_num * x_den.Inverse(), y * y_num * y_den.Inverse());
}

// Double-and-add over the ten words of h_eff, most significant word first.
G2Point ClearCofactorG2(const G2Point& p) { return p.MulPublic(kHEff, 10); }

G2Point HashToG2(const uint8_t* msg, size_t msg_len, std::string_view dst) {
  std::vector<Fp2> u = HashToFieldFp2(msg, msg_len, dst, 2);
  // Adding the two mapped points first needs one cofactor multiplication instead of two.
  return ClearCofactorG2(MapToCurveG2(u[0]) + MapToCurveG2(u[1]));
}

}  // namespace kestrane::bls
