/*
 * Tests PublicKey::Verify with signatures made directly through the flat layer, and pins which
 * error comes first when several inputs are wrong. The key is parsed before the signature is
 * looked at, and the signature's format is checked before it is parsed.
 */
#include <gtest/gtest.h>

#include <string>

#include "pkg/bls/flat.h"
#include "pkg/bls/keys/handles.h"
#include "pkg/bls/keys/keys.h"

namespace kestrane::bls {
namespace {

Bytes Seq(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

// A signer's public key and its signature of the message, made through the flat layer.
struct Signed {
  PublicKey key;
  Bytes signature;
};

// Signs with the key from the seed 0..31; nullptr as the last argument makes key_sign derive the
// prefix key itself.
Signed Sign(const Bytes& message) {
  Result<PrivateKey> sk = GenerateKeyFromSeed(Seq(32));
  EXPECT_TRUE(sk.has_value());
  KeyHandle key(key_from_bytes(sk->Data().data(), sk->Data().size()));
  G2Handle sig(key_sign(key.get(), message.data(), message.size(), nullptr));
  Bytes out(96);
  EXPECT_EQ(g2_bytes(sig.get(), out.data(), out.size()), 96);
  return Signed{sk->Public(), out};
}

TEST(PublicKeyVerify, AcceptsTheSignerSignature) {
  const Bytes message = {1, 2, 3};
  Signed s = Sign(message);
  EXPECT_FALSE(s.key.Verify(message, s.signature));
  // An empty message is verified like any other.
  Signed e = Sign(Bytes{});
  EXPECT_FALSE(e.key.Verify(Bytes{}, e.signature));
  // A signature of the empty message must not verify for {1, 2, 3}.
  EXPECT_TRUE(Is(e.key.Verify(message, e.signature), ErrVerification));
}

TEST(PublicKeyVerify, ReportsFailuresInOrder) {
  const Bytes message = {1, 2, 3};
  Signed s = Sign(message);
  Bytes bad_key(48, 0);
  bad_key[0] = 0x80;  // well flagged; x = 0 is a point of order 3, outside G1
  Bytes not_in_group(96, 0);
  not_in_group[0] = 0x80;  // well flagged; no point of G2 has x = 0
  Bytes byte48 = s.signature;
  // Sets a flag bit in byte 48 of a valid signature, so only the byte-48 rule fails.
  byte48[48] |= 0x20;

  struct Case {
    const char* name;
    PublicKey key;
    Bytes message;
    Bytes signature;
    std::string want;
  } cases[] = {
      {"key that holds no bytes", PublicKey(), message, s.signature, "invalid key"},
      {"refused key before a short signature", PublicKey(bad_key), message, Bytes(95),
       "invalid key"},
      {"short signature", s.key, message, Bytes(95), "g2 data must be 96 bytes"},
      {"byte 48 flags", s.key, message, byte48,
       "g2 element must always have 48th byte start with 0b000"},
      {"signature the parser refuses", s.key, message, not_in_group, "invalid signature"},
      {"other message", s.key, Bytes{1, 2, 4}, s.signature, "crypto/bls: verification error"},
  };
  // Each case must fail with exactly the text given; the second case pairs a refused key with a
  // 95-byte signature to show that the key error wins.
  for (const Case& c : cases) {
    Error err = c.key.Verify(c.message, c.signature);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Text(), c.want) << c.name;
  }
  // The same failures matched by identity rather than by text.
  EXPECT_TRUE(Is(PublicKey().Verify(message, s.signature), ErrInvalidKey));
  EXPECT_TRUE(Is(s.key.Verify(message, not_in_group), ErrInvalidSignature));
}

}  // namespace
}  // namespace kestrane::bls
