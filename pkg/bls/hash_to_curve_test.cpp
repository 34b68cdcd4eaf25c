/*
 * Checks the hashing chain against fixed expected outputs: ExpandMessageXmd for an empty and a
 * short message, its refusal of an oversized tag or length, HashToG2's compressed encodings for
 * three message and tag pairs, and MapToCurveG2 at u = 0.
 */
#include "pkg/bls/hash_to_curve.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/hex/hex.h"

namespace kestrane::bls {
namespace {

// Hex of the 96-byte compressed encoding, compared with the expected strings below.
std::string Encode(const G2Point& p) {
  uint8_t out[kG2Bytes];
  p.ToBytes(out);
  return hex::Encode(out);
}

constexpr std::string_view kQuuxDst = "QUUX-V01-CS02-with-BLS12381G2_XMD:SHA-256_SSWU_RO_";

TEST(ExpandMessageXmd, MatchesPublishedVectors) {
  // expand_message_xmd(SHA-256) vectors with DST "QUUX-V01-CS02-with-expander-SHA256-128".
  const std::string_view dst = "QUUX-V01-CS02-with-expander-SHA256-128";
  // A null message with length 0 is hashed as the empty message.
  std::vector<uint8_t> a = ExpandMessageXmd(nullptr, 0, dst, 0x20);
  EXPECT_EQ(hex::Encode(a),
            "68a985b87eb6b46952128911f2a4412bbc302a9d759667f87f7a21d803f07235");
  const std::string abc = "abc";
  std::vector<uint8_t> b =
      ExpandMessageXmd(reinterpret_cast<const uint8_t*>(abc.data()), abc.size(), dst, 0x20);
  EXPECT_EQ(hex::Encode(b),
            "d8ccab23b5985ccea865c6c97b6e5b8350e794e603b4b97902f53a8a0d605615");
}

TEST(ExpandMessageXmd, RefusesOversizedRequests) {
  // A 256-byte tag exceeds the 255-byte limit, and 255 * 32 + 1 output bytes would need 256
  // blocks.
  EXPECT_THROW(ExpandMessageXmd(nullptr, 0, std::string(256, 'a'), 32), HashToCurveError);
  EXPECT_THROW(ExpandMessageXmd(nullptr, 0, "dst", 255 * 32 + 1), HashToCurveError);
}

TEST(HashToG2, MatchesSuiteVectors) {
  struct Case {
    std::string msg;
    std::string_view dst;
    const char* want;
  } cases[] = {
      {"", kQuuxDst,
       "a5cb8437535e20ecffaef7752baddf98034139c38452458baeefab379ba13dff5bf5dd71b72418717047f5b0f37"
       "da03d0141ebfbdca40eb85b87142e130ab689c673cf60f1a3e98d69335266f30d9b8d4ac44c1038e9dcdd5393"
       "faf5c41fb78a"},
      {"abc", kQuuxDst,
       "939cddbccdc5e91b9623efd38c49f81a6f83f175e80b06fc374de9eb4b41dfe4ca3a230ed250fbe3a2acf73a41"
       "177fd802c2d18e033b960562aae3cab37a27ce00d80ccd5ba4b7fe0e7a210245129dbec7780ccc7954725f416"
       "8aff2787776e6"},
      {"abc", "BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_AUG_",
       "8c57634a695c6d4933239fcdefcd5d92e85c59a07b3721cf1a865981a1ba9e439839d4ee0fa6195e0fa0381bfd"
       "667ce10f57e6a4a5fa46df6cf2319b6e4396364173868d519cbab87ea0b32eb9bf9d76612f13254bb0d904ede6"
       "97820c34782d"},
  };
  for (const Case& c : cases) {
    G2Point h = HashToG2(reinterpret_cast<const uint8_t*>(c.msg.data()), c.msg.size(), c.dst);
    // Besides matching the encoding, each result must lie on E' and in the subgroup, which
    // cofactor clearing has to deliver.
    EXPECT_TRUE(h.IsOnCurve());
    EXPECT_TRUE(h.InSubgroup());
    EXPECT_EQ(Encode(h), c.want) << "message \"" << c.msg << "\"";
  }
}

TEST(MapToCurveG2, HandlesTheExceptionalInputZero) {
  // u = 0 makes the SWU denominator vanish; the map falls back to x = B / (Z A).
  G2Point p = MapToCurveG2(Fp2::Zero());
  EXPECT_TRUE(p.IsOnCurve());
  EXPECT_FALSE(p.IsInfinity());
  // The point from u = 0 is on E' but lies in G2 only after the cofactor is cleared.
  EXPECT_TRUE(ClearCofactorG2(p).InSubgroup());
}

}  // namespace
}  // namespace kestrane::bls
