/*
 * Tests the flat-layer signature entries through their C interface: local unique_ptr aliases own
 * the handles, G2 results are compared as hex of their 96-byte encoding, and keys come from the
 * seed 0..31 or from a small scalar. The tests cover a known signature vector, the prefix-key rule
 * of the augmented scheme, the refusal of null handles and of the key at infinity, and how G2
 * encodings are accepted or refused by flag bits, field range and subgroup.
 */
#include "pkg/bls/signature.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "pkg/bls/flat.h"
#include "pkg/hex/hex.h"

namespace kestrane::bls {
namespace {

// Deleters that call the flat layer's destroy functions, so each handle is freed when its guard
// goes out of scope.
struct KeyFree {
  void operator()(PrivateKeyT k) const { key_destroy(k); }
};
struct G1Free {
  void operator()(G1ElementT p) const { g1_destroy(p); }
};
struct G2Free {
  void operator()(G2ElementT p) const { g2_destroy(p); }
};
using Key = std::unique_ptr<BlsPrivateKey, KeyFree>;
using G1 = std::unique_ptr<BlsG1Element, G1Free>;
using G2 = std::unique_ptr<BlsG2Element, G2Free>;

// Requires all 96 bytes to be written before hex-encoding, so a failed g2_bytes shows up as a test
// failure.
std::string G2Hex(G2ElementT p) {
  uint8_t out[96];
  EXPECT_EQ(g2_bytes(p, out, sizeof out), 96);
  return hex::Encode(out);
}

// The encoding key_g2 must give for the scalar 1, the generator of G2.
constexpr const char* kG2Generator =
    "93e02b6052719f607dacd3a088274f65596bd0d09920b61ab5da61bbdc7f5049334cf11213945d57e5ac7d055d04"
    "2b7e024aa2b2f08f0a91260805272dc51051c6e47ad4fa403b02b4510b647ae3d1770bac0326a805bbefd48056c"
    "8c121bdb8";

// The same seed bytes 0..31 that the keys tests pass to GenerateKeyFromSeed, which calls key_gen
// as well.
Key SeedKey() {
  std::array<uint8_t, 32> seed;
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i);
  return Key(key_gen(seed.data(), seed.size()));
}

// A 32-byte big-endian scalar with only the last byte set, so ScalarKey(7) is the scalar 7.
Key ScalarKey(uint8_t low_byte) {
  std::array<uint8_t, 32> s{};
  s[31] = low_byte;
  return Key(key_from_bytes(s.data(), s.size()));
}

TEST(Signature, SignsTheKnownVectorAndVerifiesIt) {
  Key key = SeedKey();
  ASSERT_TRUE(key);
  const uint8_t msg[] = {1, 2, 3};
  G2 sig(key_sign(key.get(), msg, sizeof msg, nullptr));
  ASSERT_TRUE(sig);
  EXPECT_EQ(G2Hex(sig.get()),
            "8023f0ca359dd9f0ffe8472c4c2ed36ab6eb768b130b0e8041ad8937006a33be610dee89abbd2fd21ff2615"
            "024f0bba6041e4bf6f6ff51a7d410a75821cfab61a8090e22083ea925a85bc7619a7db42bfad6b2a0441e74"
            "dd884edde823aedcd6");

  G1 pk(key_g1(key.get()));
  EXPECT_EQ(g1_verify(pk.get(), msg, sizeof msg, sig.get()), 0);
  const uint8_t other[] = {1, 2, 4};
  EXPECT_EQ(g1_verify(pk.get(), other, sizeof other, sig.get()), 1);

  // Naming the signer's own key as the prefix gives the same signature.
  G2 same(key_sign(key.get(), msg, sizeof msg, pk.get()));
  // Naming the key's own public key builds the same prefix that key_sign derives when pk is null.
  EXPECT_EQ(G2Hex(same.get()), G2Hex(sig.get()));
}

TEST(Signature, PrefixKeyAndSignerMustMatch) {
  Key key = SeedKey();
  Key other = ScalarKey(7);
  G1 pk(key_g1(key.get()));
  G1 other_pk(key_g1(other.get()));
  const uint8_t msg[] = {9};
  // Signed with another key's encoding as prefix: valid under neither key.
  G2 sig(key_sign(key.get(), msg, sizeof msg, other_pk.get()));
  // Under key the prefix differs from the one signed, and under other_pk the scalar differs, so
  // both checks fail.
  EXPECT_EQ(g1_verify(pk.get(), msg, sizeof msg, sig.get()), 1);
  EXPECT_EQ(g1_verify(other_pk.get(), msg, sizeof msg, sig.get()), 1);
  // An empty message is signed and verified like any other.
  G2 empty(key_sign(key.get(), nullptr, 0, nullptr));
  // nullptr with length 0 passes the message check in both key_sign and g1_verify.
  EXPECT_EQ(g1_verify(pk.get(), nullptr, 0, empty.get()), 0);
  EXPECT_EQ(g1_verify(pk.get(), msg, sizeof msg, empty.get()), 1);
}

TEST(Signature, VerifyRefusesMissingHandlesAndTheKeyAtInfinity) {
  Key key = SeedKey();
  G1 pk(key_g1(key.get()));
  const uint8_t msg[] = {1};
  G2 sig(key_sign(key.get(), msg, sizeof msg, nullptr));
  EXPECT_EQ(g1_verify(nullptr, msg, sizeof msg, sig.get()), 1);
  EXPECT_EQ(g1_verify(pk.get(), msg, sizeof msg, nullptr), 1);

  // With the key at infinity, the signature at infinity would pair to 1 for
  // every message; it is refused instead.
  std::vector<uint8_t> inf1(48, 0);
  // 0xc0 followed by zeros is the canonical infinity encoding at both sizes, 48 and 96 bytes.
  inf1[0] = 0xc0;
  std::vector<uint8_t> inf2(96, 0);
  inf2[0] = 0xc0;
  G1 zero_pk(g1_from_bytes(inf1.data(), inf1.size()));
  G2 zero_sig(g2_from_bytes(inf2.data(), inf2.size()));
  ASSERT_TRUE(zero_pk);
  ASSERT_TRUE(zero_sig);
  EXPECT_EQ(g1_verify(zero_pk.get(), msg, sizeof msg, zero_sig.get()), 1);
}

TEST(Signature, KeyTimesGeneratorOfG2) {
  Key one = ScalarKey(1);
  G2 g(key_g2(one.get()));
  EXPECT_EQ(G2Hex(g.get()), kG2Generator);

  // r itself is a key, and r times the generator is the point at infinity.
  std::vector<uint8_t> r =
      hex::Decode("73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001").value();
  Key rkey(key_from_bytes(r.data(), r.size()));
  ASSERT_TRUE(rkey);
  G2 inf(key_g2(rkey.get()));
  // Infinity encodes as 0xc0 and 95 zero bytes, that is 190 zero hex digits.
  EXPECT_EQ(G2Hex(inf.get()), "c0" + std::string(190, '0'));
}

TEST(G2Bytes, WritesExactlyTheEncodingIntoLongEnoughBuffers) {
  Key one = ScalarKey(1);
  G2 g(key_g2(one.get()));
  std::vector<uint8_t> buf(128, 0xaa);
  // A limit of 95 is refused, and the buffer keeps its 0xaa fill untouched.
  EXPECT_EQ(g2_bytes(g.get(), buf.data(), 95), -1);
  EXPECT_EQ(buf, std::vector<uint8_t>(128, 0xaa));
  EXPECT_EQ(g2_bytes(g.get(), buf.data(), buf.size()), 96);
  EXPECT_EQ(hex::Encode({buf.data(), 96}), kG2Generator);
  // The bytes after the 96th keep 0xaa, so nothing past the encoding is written.
  EXPECT_EQ(buf[96], 0xaa);
  EXPECT_EQ(buf[127], 0xaa);
}

TEST(G2FromBytes, AcceptsAndRefusesEncodings) {
  const std::vector<uint8_t> gen = hex::Decode(kG2Generator).value();
  std::vector<uint8_t> inf(96, 0);
  inf[0] = 0xc0;
  // Both helpers take the vector by value and return a changed copy, so each case starts from the
  // unmodified bytes.
  auto with = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  auto or_at = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
    b[at] |= v;
    return b;
  };
  // p as the imaginary half (flags added), and the real half set to p.
  const std::vector<uint8_t> p = hex::Decode(
      "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab").value();
  ASSERT_EQ(p.size(), 48u);
  std::vector<uint8_t> x1_is_p = gen;
  std::vector<uint8_t> x0_is_p = gen;
  for (size_t i = 0; i < 48; ++i) {
    x1_is_p[i] = p[i];
    x0_is_p[48 + i] = p[i];
  }
  // The first 48 bytes were overwritten with p, so the compression flag is set again; x0_is_p
  // keeps the generator's flags in byte 0.
  x1_is_p[0] |= 0x80;

  // Negating flips only the sign bit 0x20 of byte 0; clearing 0x80 marks the encoding as
  // uncompressed, which is refused, and each of 0x80, 0x40 and 0x20 set in byte 48 is refused.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool accepted;
  } cases[] = {
      {"generator", gen, true},
      {"negated generator", with(gen, 0, gen[0] ^ 0x20), true},
      {"canonical infinity", inf, true},
      {"infinity with a set byte", with(inf, 95, 1), false},
      {"infinity with sign", with(inf, 0, 0xe0), false},
      {"uncompressed flag", with(gen, 0, gen[0] & 0x7f), false},
      {"infinity without compression", with(inf, 0, 0x40), false},
      {"flag bit in byte 48", or_at(gen, 48, 0x80), false},
      {"infinity bit in byte 48", or_at(gen, 48, 0x40), false},
      {"sign bit in byte 48", or_at(gen, 48, 0x20), false},
      {"imaginary half not below p", x1_is_p, false},
      {"real half not below p", x0_is_p, false},
  };
  for (const Case& c : cases) {
    G2 point(g2_from_bytes(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(point != nullptr, c.accepted) << c.name;
    if (point) {
      // An accepted encoding must encode back to the same bytes.
      EXPECT_EQ(G2Hex(point.get()), hex::Encode(c.bytes)) << c.name;
    }
  }
  EXPECT_EQ(g2_from_bytes(gen.data(), 95), nullptr);
  std::vector<uint8_t> longer = gen;
  longer.push_back(0);
  EXPECT_EQ(g2_from_bytes(longer.data(), longer.size()), nullptr);
}

TEST(G2FromBytes, RefusesCurvePointsOutsideTheGroupAndXOffTheCurve) {
  // Walk small x = n (real) until one is on the curve and one is not.
  bool found_on = false;
  bool found_off = false;
  // n goes into byte 95, the low end of the real half, with the compression flag set; every such
  // encoding must be refused, whether it is a curve point outside the group or off the curve, and
  // the loop stops once both kinds have been seen.
  for (uint8_t n = 1; n < 64 && !(found_on && found_off); ++n) {
    std::vector<uint8_t> b(96, 0);
    b[0] = 0x80;
    b[95] = n;
    bool on_curve = G2Point::FromBytesOnCurve(b.data()).has_value();
    EXPECT_EQ(g2_from_bytes(b.data(), b.size()), nullptr) << int(n);
    found_on = found_on || on_curve;
    found_off = found_off || !on_curve;
  }
  // Both kinds must turn up for n below 64, or one of the two refusals would go untested.
  EXPECT_TRUE(found_on);
  EXPECT_TRUE(found_off);
}

TEST(G2Destroy, AcceptsNull) { g2_destroy(nullptr); }

}  // namespace
}  // namespace kestrane::bls
