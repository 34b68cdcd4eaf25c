/*
 * Known-answer and boundary tests for the flat C key layer. Each test drives the C functions
 * through their handles only: it builds keys from seeds, bytes or derivations, turns them into G1
 * points, and reads everything back as hex through key_bytes and g1_bytes. The tests check that
 * bad lengths, out-of-range scalars, non-canonical or off-subgroup points and null handles give
 * NULL or -1. Every handle a test creates is released with its destroy function.
 */
#include "pkg/bls/flat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/hex/hex.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The tests treat this value as r, the largest scalar key_from_bytes accepts. Neighbouring values
// are made by editing its last digit or byte.
const std::string kR = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";

// The 32 bytes 0, 1, ..., 31, used as a seed.
Bytes Seq32() {
  Bytes b(32);
  for (size_t i = 0; i < 32; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

std::string KeyHex(PrivateKeyT k) {
  Bytes out(32);
  // EXPECT rather than ASSERT, since a helper that returns a value cannot use ASSERT. A failed
  // read still lets the test report the hex mismatch.
  EXPECT_EQ(key_bytes(k, out.data(), out.size()), 32);
  return kestrane::hex::Encode(out);
}

std::string G1Hex(G1ElementT p) {
  Bytes out(48);
  EXPECT_EQ(g1_bytes(p, out.data(), out.size()), 48);
  return kestrane::hex::Encode(out);
}

// Goes from scalar hex to key, then to G1, then to hex, and frees both handles before returning.
std::string PublicHexOfScalar(const std::string& scalar_hex) {
  Bytes s = kestrane::hex::Decode(scalar_hex).value();
  PrivateKeyT k = key_from_bytes(s.data(), s.size());
  EXPECT_NE(k, nullptr);
  G1ElementT p = key_g1(k);
  std::string hex = G1Hex(p);
  g1_destroy(p);
  key_destroy(k);
  return hex;
}

TEST(FlatKeyTest, KeyGenKnownAnswers) {
  struct Case {
    Bytes seed;
    std::string key;
  };
  const Case cases[] = {
      {Bytes(32, 0), "4a353be3dac091a0a7e640620372f5e1e2e4401717c1e79cac6ffba8f6905604"},
      {Seq32(), "4a18022aa9097511134fcf6c024da289058c76d14de712ba264e50e306b6d6e3"},
      // BIP-39 seed of the "abandon ... art" mnemonic: the master key.
      {kestrane::hex::Decode("408b285c123836004f4b8842c89324c1f01382450c0d439af345ba7fc49acf70"
                             "5489c6fc77dbd4e3dc1dd8cc6bc9f043db8ada1e243c4a0eafb290d399480840").value(),
       "345f9d6a5bcadaebe6ceb05e91c44df84f795d24e113fe84b1895a37cc4591e4"},
  };
  for (const Case& c : cases) {
    PrivateKeyT k = key_gen(c.seed.data(), c.seed.size());
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(KeyHex(k), c.key);
    key_destroy(k);
  }
}

TEST(FlatKeyTest, KeyGenRefusesShortSeed) {
  Bytes seed(31, 7);
  EXPECT_EQ(key_gen(seed.data(), seed.size()), nullptr);
}

TEST(FlatKeyTest, DeriveChildKnownAnswers) {
  struct Case {
    std::string parent;
    uint32_t index;
    std::string child;
  };
  const std::string seq_key = "4a18022aa9097511134fcf6c024da289058c76d14de712ba264e50e306b6d6e3";
  // The last four cases form a chain: each child is the parent of the next case. Index 4294967295
  // exercises the top of the uint32 range.
  const Case cases[] = {
      {seq_key, 0, "483939ffb71fa4d745a28924d6ac5a6035a80f93f67da2a449dafd10da715048"},
      {seq_key, 4294967295u, "486b9a43a8efd309df02ad33eab08d2eb0f2a52a632719826085c8f40e9b252b"},
      {"345f9d6a5bcadaebe6ceb05e91c44df84f795d24e113fe84b1895a37cc4591e4", 12381,
       "660e5f2c1786e3ab5cf2afd511bfdb569fd5a12273811ded1b2314fba6baf028"},
      {"660e5f2c1786e3ab5cf2afd511bfdb569fd5a12273811ded1b2314fba6baf028", 8444,
       "3014d4b3cb02842c2ea1770a4d0cad0c3c5fb1584a157fe85c4ac8d9b8048dbe"},
      {"3014d4b3cb02842c2ea1770a4d0cad0c3c5fb1584a157fe85c4ac8d9b8048dbe", 0,
       "291a9a1f2e6c947ae8f2c59cdc526c78ad09b7f2e67d956928f45dafb9f51961"},
      {"291a9a1f2e6c947ae8f2c59cdc526c78ad09b7f2e67d956928f45dafb9f51961", 0,
       "4cc4afef9c5737761a9b9eaae6842c28da9eaea945e1c91f68589e64f414c77a"},
  };
  for (const Case& c : cases) {
    Bytes parent_bytes = kestrane::hex::Decode(c.parent).value();
    PrivateKeyT parent = key_from_bytes(parent_bytes.data(), parent_bytes.size());
    ASSERT_NE(parent, nullptr);
    PrivateKeyT child = key_derive_child(parent, c.index);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(KeyHex(child), c.child) << c.index;
    // The parent is left as it was.
    EXPECT_EQ(KeyHex(parent), c.parent);
    key_destroy(child);
    key_destroy(parent);
  }
}

TEST(FlatKeyTest, PublicKeyKnownAnswers) {
  const std::string g = "97f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb";
  struct Case {
    std::string scalar;
    std::string pub;
  };
  std::string r_minus_1 = kR;
  // kR ends in digit 1, so changing the last digit to 0 gives r-1.
  r_minus_1.back() = '0';
  const Case cases[] = {
      {std::string(64, '0'), "c0" + std::string(94, '0')},
      {std::string(63, '0') + "1", g},
      {r_minus_1, "b7" + g.substr(2)},
      {kR, "c0" + std::string(94, '0')},
      {"4a18022aa9097511134fcf6c024da289058c76d14de712ba264e50e306b6d6e3",
       "8f336467f057b373bb3c43815a10ec131119d1bf50c14fa3f9ad86c0ec074f920f936a5315a8365a37fee0afa34c32c6"},
      {"345f9d6a5bcadaebe6ceb05e91c44df84f795d24e113fe84b1895a37cc4591e4",
       "827af93158c0542a234c76fcdfd54766dc39405b259c25f6fc90ca47fb0c73a8f5c745a4489b0a0ed7662044021bac53"},
      {"4cc4afef9c5737761a9b9eaae6842c28da9eaea945e1c91f68589e64f414c77a",
       "87243b0f11873c90c3b17d01391de8728c29d0337ae3815e24850a31cb6be56e14d678f9d9a837a02f465bd09c870b25"},
  };
  for (const Case& c : cases) EXPECT_EQ(PublicHexOfScalar(c.scalar), c.pub) << c.scalar;
}

TEST(FlatKeyTest, KeyFromBytesBounds) {
  Bytes r = kestrane::hex::Decode(kR).value();
  PrivateKeyT k = key_from_bytes(r.data(), r.size());
  ASSERT_NE(k, nullptr);  // r itself is a key
  EXPECT_EQ(KeyHex(k), kR);
  key_destroy(k);

  Bytes r_plus_1 = r;
  // r ends in byte 01, so setting it to 02 gives r+1, the smallest value refused.
  r_plus_1.back() = 2;
  EXPECT_EQ(key_from_bytes(r_plus_1.data(), r_plus_1.size()), nullptr);
  Bytes ones(32, 0xff);
  EXPECT_EQ(key_from_bytes(ones.data(), ones.size()), nullptr);
  // The buffer holds 33 bytes so the 33-byte call reads valid memory. Both lengths are refused on
  // length alone.
  Bytes small(33, 0);
  EXPECT_EQ(key_from_bytes(small.data(), 31), nullptr);
  EXPECT_EQ(key_from_bytes(small.data(), 33), nullptr);
}

TEST(FlatKeyTest, SerialisersRespectBufferLength) {
  Bytes seed = Seq32();
  PrivateKeyT k = key_gen(seed.data(), seed.size());
  ASSERT_NE(k, nullptr);
  // Pre-filled with 0xAA so any stray write shows. The short call must leave the whole buffer as
  // it was, and the long call must touch only the first 32 bytes.
  Bytes buf(64, 0xAA);
  EXPECT_EQ(key_bytes(k, buf.data(), 31), -1);
  EXPECT_EQ(buf, Bytes(64, 0xAA));
  EXPECT_EQ(key_bytes(k, buf.data(), 64), 32);
  EXPECT_EQ(Bytes(buf.begin() + 32, buf.end()), Bytes(32, 0xAA));

  G1ElementT p = key_g1(k);
  ASSERT_NE(p, nullptr);
  Bytes gbuf(64, 0xAA);
  EXPECT_EQ(g1_bytes(p, gbuf.data(), 47), -1);
  EXPECT_EQ(gbuf, Bytes(64, 0xAA));
  EXPECT_EQ(g1_bytes(p, gbuf.data(), 64), 48);
  EXPECT_EQ(Bytes(gbuf.begin() + 48, gbuf.end()), Bytes(16, 0xAA));
  g1_destroy(p);
  key_destroy(k);
}

TEST(FlatKeyTest, G1FromBytesRoundTripAndAdd) {
  const std::string g = "97f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb";
  Bytes gb = kestrane::hex::Decode(g).value();
  G1ElementT a = g1_from_bytes(gb.data(), gb.size());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(G1Hex(a), g);
  G1ElementT sum = g1_add2(a, a);
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(G1Hex(sum),
            "a572cbea904d67468808c8eb50a9450c9721db309128012543902d0ac358a62ae28f75bb8f1c7c42c39a8c5529bf0f4e");
  // The encoding with the sign flag set parses to -G, and G + (-G) is infinity.
  Bytes neg = gb;
  // Sets the 0x20 flag bit in the first byte.
  neg[0] |= 0x20;
  G1ElementT b = g1_from_bytes(neg.data(), neg.size());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(G1Hex(b), kestrane::hex::Encode(neg));
  G1ElementT zero = g1_add2(a, b);
  EXPECT_EQ(G1Hex(zero), "c0" + std::string(94, '0'));
  g1_destroy(zero);
  g1_destroy(b);
  g1_destroy(sum);
  g1_destroy(a);
}

TEST(FlatKeyTest, G1FromBytesAcceptance) {
  struct Case {
    std::string hex;
    bool accepted;
  };
  const std::string zeros46(92, '0');
  const Case cases[] = {
      {"c0" + zeros46 + "00", true},   // canonical infinity
      {"80" + zeros46 + "04", false},  // on the curve, not in the subgroup
      {"80" + zeros46 + "00", false},  // likewise
      {"80" + zeros46 + "01", false},  // not on the curve
      {"c0" + zeros46 + "01", false},  // infinity with bits set
      {"e0" + zeros46 + "00", false},  // infinity with the sign bit
      {"00" + zeros46 + "00", false},  // no compression flag
      // x = p: not a field element.
      {"9a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab", false},
      {"17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb", false},
  };
  for (const Case& c : cases) {
    Bytes b = kestrane::hex::Decode(c.hex).value();
    ASSERT_EQ(b.size(), 48u);
    G1ElementT p = g1_from_bytes(b.data(), b.size());
    EXPECT_EQ(p != nullptr, c.accepted) << c.hex;
    if (p != nullptr) {
      // An accepted encoding must serialise back to the exact same hex, so parsing keeps only
      // canonical forms.
      EXPECT_EQ(G1Hex(p), c.hex);
    }
    g1_destroy(p);
  }
  Bytes b(49, 0);
  b[0] = 0xC0;
  // A valid infinity encoding is refused at lengths 47 and 49, so only the length decides here.
  EXPECT_EQ(g1_from_bytes(b.data(), 47), nullptr);
  EXPECT_EQ(g1_from_bytes(b.data(), 49), nullptr);
}

TEST(FlatKeyTest, AggregateSumsModuloOrder) {
  // A null array with count 0 gives NULL.
  EXPECT_EQ(key_aggregate(nullptr, 0), nullptr);
  Bytes one(32, 0);
  one.back() = 1;
  Bytes r_minus_1 = kestrane::hex::Decode(kR).value();
  r_minus_1.back() = 0;
  PrivateKeyT keys[2] = {key_from_bytes(r_minus_1.data(), 32), key_from_bytes(one.data(), 32)};
  EXPECT_EQ(key_aggregate(keys, 0), nullptr);
  // Aggregating one key gives a new handle holding the same scalar.
  PrivateKeyT copy = key_aggregate(keys, 1);
  EXPECT_EQ(KeyHex(copy), kestrane::hex::Encode(r_minus_1));
  PrivateKeyT sum = key_aggregate(keys, 2);
  // (r-1) + 1 = r, which reduces to 0.
  EXPECT_EQ(KeyHex(sum), std::string(64, '0'));
  key_destroy(sum);
  key_destroy(copy);
  key_destroy(keys[1]);
  key_destroy(keys[0]);
}

TEST(FlatKeyTest, NullHandlesAreRefused) {
  // Destroying a null handle must be a harmless no-op.
  key_destroy(nullptr);
  g1_destroy(nullptr);
  uint8_t buf[64];
  EXPECT_EQ(key_bytes(nullptr, buf, sizeof buf), -1);
  EXPECT_EQ(g1_bytes(nullptr, buf, sizeof buf), -1);
  EXPECT_EQ(key_g1(nullptr), nullptr);
  EXPECT_EQ(key_derive_child(nullptr, 0), nullptr);
  EXPECT_EQ(g1_add2(nullptr, nullptr), nullptr);
  EXPECT_EQ(key_gen(nullptr, 32), nullptr);
  EXPECT_EQ(g1_from_bytes(nullptr, 48), nullptr);
}

}  // namespace
