/*
 * Tests the byte-holding key types against fixed vectors: generation from a seed, the public key
 * and its fingerprint, hardened derivation, and the format checks for private keys, public keys
 * and signatures, each run as a table of cases. Failures are matched by identity with Is against
 * the exported error values, and their texts are pinned as well. The tables also fix the order of
 * the checks, for instance that a wrong size is reported before any flag bit is read.
 */
#include "pkg/bls/keys/keys.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/hex/hex.h"

namespace kestrane::bls {
namespace {

// The value the signature tests call r; the unmarshal table below accepts it as it stands and
// refuses it once its last byte is raised from 1 to 2.
const std::string kR = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";
// The key GenerateKeyFromSeed gives for the seed 0, 1, ..., 31 that Seq(32) makes; kSeqPublic is
// its public key.
const std::string kSeqKey = "4a18022aa9097511134fcf6c024da289058c76d14de712ba264e50e306b6d6e3";
const std::string kSeqPublic =
    "8f336467f057b373bb3c43815a10ec131119d1bf50c14fa3f9ad86c0ec074f920f936a5315a8365a37fee0afa34c32c6";

// Deterministic input bytes 0, 1, 2, ...; the cast wraps past 255, so Seq(300)[256] is 0.
Bytes Seq(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

TEST(KeysTest, GenerateKeyFromSeed) {
  // 31 bytes is one short of the minimum, so no key is made.
  Result<PrivateKey> short_seed = GenerateKeyFromSeed(Seq(31));
  ASSERT_FALSE(short_seed.has_value());
  EXPECT_TRUE(Is(short_seed.error(), ErrSeedTooShort));
  EXPECT_EQ(short_seed.error().Text(), "seed size must be at least 32 bytes");

  Result<PrivateKey> k32 = GenerateKeyFromSeed(Seq(32));
  ASSERT_TRUE(k32.has_value());
  EXPECT_EQ(hex::Encode(k32->Data()), kSeqKey);
  // A seed longer than 32 bytes still gives a 32-byte key, the same seed must give the same bytes
  // twice, and the extra 32 bytes must change the result.
  Result<PrivateKey> k64 = GenerateKeyFromSeed(Seq(64));
  ASSERT_TRUE(k64.has_value());
  EXPECT_EQ(k64->Data().size(), 32u);
  EXPECT_EQ(GenerateKeyFromSeed(Seq(64))->Data(), k64->Data());
  EXPECT_NE(k64->Data(), k32->Data());
}

TEST(KeysTest, PublicAndFingerprint) {
  PrivateKey key(hex::Decode(kSeqKey).value());
  PublicKey pub = key.Public();
  EXPECT_EQ(hex::Encode(pub.Data()), kSeqPublic);
  EXPECT_EQ(pub.GetFingerprint(), 1016162455u);
  // An empty key has no encoding to hash, so it maps to 0 rather than to a digest of nothing.
  EXPECT_EQ(PublicKey().GetFingerprint(), 0u);
  EXPECT_TRUE(PrivateKey().Public().Data().empty());
}

TEST(KeysTest, DeriveChild) {
  PrivateKey key(hex::Decode(kSeqKey).value());
  // No indices gives back the same bytes; 4294967295 is the largest uint32_t and must be taken as
  // it stands.
  EXPECT_EQ(key.DeriveChild({}).Data(), key.Data());
  EXPECT_EQ(hex::Encode(key.DeriveChild({0}).Data()),
            "483939ffb71fa4d745a28924d6ac5a6035a80f93f67da2a449dafd10da715048");
  EXPECT_EQ(hex::Encode(key.DeriveChild({4294967295u}).Data()),
            "486b9a43a8efd309df02ad33eab08d2eb0f2a52a632719826085c8f40e9b252b");
  // Deriving along a whole path must equal deriving one index at a time, so DeriveChild keeps
  // nothing between calls.
  PrivateKey path = key.DeriveChild({12381, 8444, 0, 0});
  PrivateKey steps = key.DeriveChild({12381}).DeriveChild({8444}).DeriveChild({0}).DeriveChild({0});
  EXPECT_EQ(path.Data(), steps.Data());
  EXPECT_EQ(path.Data().size(), 32u);
}

TEST(KeysTest, PrivateKeyUnmarshal) {
  struct Case {
    Bytes data;
    const Error* err;  // nullptr: accepted
  };
  // above_r ends in 2 where r ends in 1, so it is one above r.
  Bytes above_r = hex::Decode(kR).value();
  above_r.back() = 2;
  // Every size but 32 fails on size, the empty input included; 32 bytes of 0xff and above_r pass
  // the size check and are refused as invalid keys.
  const Case cases[] = {
      {Bytes(31, 1), &ErrPrivateKeySize},
      {Bytes(33, 1), &ErrPrivateKeySize},
      {Bytes(), &ErrPrivateKeySize},
      {above_r, &ErrInvalidKey},
      {Bytes(32, 0xff), &ErrInvalidKey},
      {hex::Decode(kR).value(), nullptr},
      {hex::Decode(kSeqKey).value(), nullptr},
  };
  for (const Case& c : cases) {
    // Each case starts from 32 bytes of 7 so that a refused input can be seen to leave the old
    // bytes in place.
    PrivateKey key(Bytes(32, 7));
    Error err = key.UnmarshalBinary(c.data);
    if (c.err == nullptr) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(key.Data(), c.data);
      EXPECT_EQ(*key.MarshalBinary(), c.data);
    } else {
      EXPECT_TRUE(Is(err, *c.err)) << err.Text();
      EXPECT_EQ(key.Data(), Bytes(32, 7));  // unchanged
    }
  }
}

TEST(KeysTest, CheckPublicKeyData) {
  struct Case {
    uint8_t first;
    size_t size;
    // -1 leaves every byte after the first at zero.
    int nonzero_at;  // a later byte set to 1, or -1
    const Error* err;
  };
  // The first byte carries the flags: 0xC0 with all else zero is the only accepted infinity, while
  // 0xE0 and 0xFF set further bits and are refused. Any first byte from 0x80 to 0xBF passes as a
  // non-infinity prefix; 0x00, 0x40 and 0x7F lack the leading 0b10. Sizes 47 and 49 report the
  // size error even where the flags are wrong too, so size is checked first.
  const Case cases[] = {
      {0xC0, 48, -1, nullptr},
      {0xC0, 48, 1, &ErrG1InfinityCanonical},
      {0xC0, 48, 47, &ErrG1InfinityCanonical},
      {0xE0, 48, -1, &ErrG1InfinityCanonical},
      {0xFF, 48, -1, &ErrG1InfinityCanonical},
      {0x80, 48, 5, nullptr},
      {0xA0, 48, 5, nullptr},
      {0xBF, 48, 5, nullptr},
      {0x00, 48, 5, &ErrG1NonInfinityPrefix},
      {0x40, 48, -1, &ErrG1NonInfinityPrefix},
      {0x7F, 48, 5, &ErrG1NonInfinityPrefix},
      {0xC0, 47, -1, &ErrG1Size},
      {0x00, 47, -1, &ErrG1Size},
      {0x80, 49, -1, &ErrG1Size},
  };
  for (const Case& c : cases) {
    Bytes b(c.size, 0);
    b[0] = c.first;
    // Set after the first byte, so a case such as 0xC0 with byte 1 set tests the
    // canonical-infinity rule.
    if (c.nonzero_at >= 0) b[c.nonzero_at] = 1;
    Error err = checkPublicKeyData(b);
    if (c.err == nullptr) {
      EXPECT_FALSE(err) << int(c.first);
    } else {
      EXPECT_TRUE(Is(err, *c.err)) << int(c.first) << " " << err.Text();
    }
  }
  EXPECT_EQ(ErrG1NonInfinityPrefix.Text(), "g1 non-infinity element must start with 0b10");
  EXPECT_EQ(ErrG1InfinityCanonical.Text(), "g1 infinity element must be canonical");
  EXPECT_EQ(ErrG1Size.Text(), "g1 data must be 48 bytes");
}

TEST(KeysTest, CheckSignatureData) {
  struct Case {
    uint8_t first;
    uint8_t byte48;
    size_t size;
    int nonzero_at;
    const Error* err;
  };
  // Byte 48 must have its top three bits clear: 0x1F passes, 0x20 and 0xE0 do not. The byte-48
  // error wins with 0xC0 and with 0x00 as the first byte, so byte 48 is looked at before the
  // infinity and prefix rules.
  const Case cases[] = {
      {0xC0, 0x00, 96, -1, nullptr},
      {0x80, 0x20, 96, -1, &ErrG2Byte48},
      {0xC0, 0x20, 96, -1, &ErrG2Byte48},  // byte 48 is checked before infinity
      {0x00, 0xE0, 96, -1, &ErrG2Byte48},
      {0x80, 0x1F, 96, -1, nullptr},
      {0xC0, 0x01, 96, -1, &ErrG2InfinityCanonical},
      {0xC0, 0x00, 96, 95, &ErrG2InfinityCanonical},
      {0xE0, 0x00, 96, -1, &ErrG2InfinityCanonical},
      {0xA0, 0x00, 96, 3, nullptr},
      {0x00, 0x00, 96, 3, &ErrG2NonInfinityPrefix},
      {0x40, 0x00, 96, -1, &ErrG2NonInfinityPrefix},
      {0x80, 0x00, 95, -1, &ErrG2Size},
      {0x80, 0x00, 97, -1, &ErrG2Size},
  };
  for (const Case& c : cases) {
    Bytes b(c.size, 0);
    b[0] = c.first;
    // Guarded so that a size below 49 would not write past the end; every size listed here is 95
    // or more.
    if (c.size > 48) b[48] = c.byte48;
    if (c.nonzero_at >= 0) b[c.nonzero_at] = 1;
    Error err = checkSignatureData(b);
    if (c.err == nullptr) {
      EXPECT_FALSE(err) << int(c.first);
    } else {
      EXPECT_TRUE(Is(err, *c.err)) << int(c.first) << " " << err.Text();
    }
  }
  EXPECT_EQ(ErrG2Byte48.Text(), "g2 element must always have 48th byte start with 0b000");
  EXPECT_EQ(ErrG2InfinityCanonical.Text(), "g2 infinity element must be canonical");
  EXPECT_EQ(ErrG2NonInfinityPrefix.Text(), "g2 non-inf element must have 0th byte start with 0b10");
  EXPECT_EQ(ErrG2Size.Text(), "g2 data must be 96 bytes");
}

TEST(KeysTest, PublicKeyUnmarshalAndAdd) {
  // 92 hex digits are 46 zero bytes, so one first byte, these and one last byte make 48.
  const std::string zeros46(92, '0');
  struct Case {
    std::string hex;
    const Error* err;
  };
  // The two ErrInvalidKey cases pass the format check and are refused only by the parser; every
  // refused case must leave the fresh key empty.
  const Case cases[] = {
      {kSeqPublic, nullptr},
      {"c0" + zeros46 + "00", nullptr},
      {"80" + zeros46 + "04", &ErrInvalidKey},  // on the curve, outside the subgroup
      {"80" + zeros46 + "01", &ErrInvalidKey},  // no point
      {"00" + zeros46 + "01", &ErrG1NonInfinityPrefix},
      {"e0" + zeros46 + "00", &ErrG1InfinityCanonical},
  };
  for (const Case& c : cases) {
    PublicKey key;
    Error err = key.UnmarshalBinary(hex::Decode(c.hex).value());
    if (c.err == nullptr) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(hex::Encode(*key.MarshalBinary()), c.hex);
    } else {
      EXPECT_TRUE(Is(err, *c.err)) << c.hex << " " << err.Text();
      EXPECT_TRUE(key.Data().empty());
    }
  }

  // 63 zero digits and a 1 are the scalar 1 as 32 big-endian bytes; g plus g must equal the public
  // key of the scalar 2.
  PublicKey g = PrivateKey(hex::Decode(std::string(63, '0') + "1").value()).Public();
  EXPECT_EQ(hex::Encode(g.Add(g).Data()),
            "a572cbea904d67468808c8eb50a9450c9721db309128012543902d0ac358a62ae28f75bb8f1c7c42c39a8c5529bf0f4e");
  PublicKey two = PrivateKey(hex::Decode(std::string(63, '0') + "2").value()).Public();
  EXPECT_EQ(g.Add(g).Data(), two.Data());
  // Adding an empty key gives an empty key rather than g.
  EXPECT_TRUE(g.Add(PublicKey()).Data().empty());
}

TEST(KeysTest, ErrorValuesAreDistinct) {
  // Every pair is compared, so Is must hold only when both sides name the same value.
  const Error* all[] = {&ErrSeedTooShort, &ErrPrivateKeySize, &ErrInvalidKey, &ErrInvalidSignature,
                        &ErrVerification, &ErrG1Size, &ErrG1InfinityCanonical, &ErrG1NonInfinityPrefix,
                        &ErrG2Size, &ErrG2Byte48, &ErrG2InfinityCanonical, &ErrG2NonInfinityPrefix,
                        &ErrNotSupport, &ErrDecryption};
  for (const Error* a : all) {
    for (const Error* b : all) EXPECT_EQ(Is(*a, *b), a == b);
  }
  EXPECT_EQ(ErrInvalidKey.Text(), "invalid key");
  EXPECT_EQ(ErrPrivateKeySize.Text(), "private keys must be 32 bytes");
  EXPECT_EQ(ErrInvalidSignature.Text(), "invalid signature");
  EXPECT_EQ(ErrVerification.Text(), "crypto/bls: verification error");
  EXPECT_EQ(ErrNotSupport.Text(), "not support");
  EXPECT_EQ(ErrDecryption.Text(), "crypto/bls: decryption error");
}

}  // namespace
}  // namespace kestrane::bls
