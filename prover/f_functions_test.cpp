/*
 * Checks the prover's f functions and its match rule against independent computations. F1 is
 * compared with fixed outputs and with ChaCha8 keystream bits read one at a time. Fx is compared
 * with fixed chained outputs and with BLAKE3 over hand-packed input, in both its Bits and integer
 * forms. Match targets are checked against a listed reference, and the linked BLAKE3 library is
 * checked against the b3sum tool.
 */
#include "prover/f_functions.h"

#include <blake3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pkg/hex/hex.h"
#include "testing/temp_dir.h"

namespace kestrane::prover {
namespace {

using Bits = BitsGeneric<SmallVector>;

// Byte i of this id is i, so a change at any single position shows up.
std::array<uint8_t, 32> CountingId() {
  std::array<uint8_t, 32> id{};
  for (int i = 0; i < 32; ++i) id[i] = static_cast<uint8_t>(i);
  return id;
}

uint64_t F1(const F1Evaluator& f1, uint64_t x, uint8_t k) { return f1.ComputeF1(Bits::FromValue(x, k)).ToUint64(); }

TEST(F1Test, KnownValues) {
  const auto id = CountingId();
  struct Case {
    uint8_t k;
    uint64_t x, f1;
  };
  // Each expected value fits in k + 6 bits; for example, 0x7648c0 for k = 17 uses 23 bits.
  const Case cases[] = {
      {32, 0, 0x3b24735900},        {32, 1, 0x226c671200},   {32, 5, 0x2689ffc3c0},
      {32, 30, 0x0b04f85780},       {32, 511, 0x03e3191500}, {32, 0xffffffff, 0x347b2b8bbf},
      {17, 0, 0x7648c0},            {17, 1, 0x4d6480},       {17, 30, 0x6a4900},  // x = 30 crosses a block end
      {17, 511, 0x40d400},          {17, 131071, 0x8ff7f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.k) + ":" + std::to_string(c.x));
    const F1Evaluator f1(c.k, id.data());
    const Bits y = f1.ComputeF1(Bits::FromValue(c.x, c.k));
    EXPECT_EQ(y.Size(), c.k + 6u);
    EXPECT_EQ(y.ToUint64(), c.f1);
  }
}

// f1 against the keystream read bit by bit: out is bits [x*k, x*k+k), extra the top six bits of x.
TEST(F1Test, ReadsContinuousKeystreamBits) {
  const auto id = CountingId();
  // The cipher key is a leading 1 followed by id bytes 0 to 30, so id byte 31 never reaches the
  // cipher.
  uint8_t key[32] = {1};
  for (int i = 0; i < 31; ++i) key[i + 1] = id[i];
  ChaCha8 cipher;
  cipher.SetKey(key);
  // Reads n keystream bits from bit index start, taking the most significant bit of each byte
  // first, with 512 bits per 64-byte block. Bit 515, for example, is block 1, byte 0, shift 4.
  auto keystreamBits = [&](uint64_t start, uint32_t n) {
    uint64_t v = 0;
    uint8_t block[64];
    for (uint64_t b = start; b < start + n; ++b) {
      cipher.Keystream(b / 512, 1, block);
      v = (v << 1) | ((block[(b % 512) / 8] >> (7 - b % 8)) & 1);
    }
    return v;
  };
  std::mt19937_64 rng(5);
  for (uint8_t k : {1, 4, 5, 6, 17, 32, 33, 50}) {
    const F1Evaluator f1(k, id.data());
    std::vector<uint64_t> xs = {0, (uint64_t{1} << k) - 1};
    // x*k mod 512 = 512 - k (ends exactly at a block end) and just past it.
    for (uint64_t x = 1; x < 4096 && xs.size() < 12; ++x) {
      // Keeps x when the k bits starting at x * k end exactly at a block boundary or spill one or
      // two bits past it. With k = 1 no x below 2 qualifies, so only the ends and the random
      // values are tested.
      const uint64_t r = (x * k) % 512;
      if (x < (uint64_t{1} << k) && r + k >= 512 && r + k <= 512 + 2) xs.push_back(x);
    }
    for (int i = 0; i < 20; ++i) xs.push_back(rng() & ((uint64_t{1} << k) - 1));
    for (uint64_t x : xs) {
      SCOPED_TRACE(std::to_string(k) + ":" + std::to_string(x));
      // For k below 6, x is shifted up to fill six bits: k = 4, x = 5 gives 20.
      const uint64_t extra = k >= 6 ? x >> (k - 6) : x << (6 - k);
      EXPECT_EQ(F1(f1, x, k), (keystreamBits(x * k, k) << 6) | extra);
    }
  }
}

// Flipping id byte 31 leaves F1 unchanged, while flipping one bit of byte 30 changes it.
TEST(F1Test, IdByte31IsNotUsed) {
  auto a = CountingId(), b = CountingId();
  b[31] ^= 0xff;
  auto c = CountingId();
  c[30] ^= 1;
  const F1Evaluator fa(33, a.data()), fb(33, b.data()), fc(33, c.data());
  for (uint64_t x : {0ULL, 7ULL, 123456789ULL}) {
    EXPECT_EQ(F1(fa, x, 33), F1(fb, x, 33));
    EXPECT_NE(F1(fa, x, 33), F1(fc, x, 33));
  }
}

// Builds the bitwise inverse 64 bits at a time, masking the last chunk to its n bits. n = 64 needs
// its own mask because shifting 1 by 64 is undefined. A 96-bit value is handled as chunks of 64
// and 32.
Bits Complement(const Bits& b) {
  const uint32_t w = b.Size();
  Bits r;
  for (uint32_t i = 0; i < w; i += 64) {
    const uint32_t n = std::min<uint32_t>(64, w - i);
    const uint64_t v = b.BitRange(i, i + n).ToUint64();
    r.AppendBits(~v & (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1), static_cast<uint8_t>(n));
  }
  return r;
}

uint128_t U128(uint64_t hi, uint64_t lo) { return (uint128_t{hi} << 64) | lo; }

TEST(FxTest, EvaluateChain) {
  const auto id = CountingId();
  const F1Evaluator f1(32, id.data());
  Bits y = f1.ComputeF1(Bits::FromValue(5, 32));
  Bits left = Bits::FromValue(5, 32);
  Bits right = Bits::FromValue(6, 32);
  struct Step {
    uint64_t f;
    uint128_t meta;
    uint32_t metaBits;
  };
  // Each step feeds its output back: f becomes y, meta becomes left, and its complement becomes
  // right. At t = 2 the metadata is left 5 and right 6 side by side, 0x500000006.
  const Step steps[] = {
      {0x950a55cd3, 0x500000006, 64},
      {0x14056d4a4c, U128(0x5, 0x00000006fffffffaULL) << 32 | 0xfffffff9, 128},
      {0x3d29a3589d, U128(0x6df7bb94c6f9571bULL, 0x2524ab29bb379a80ULL), 128},
      {0x3e053a3d25, U128(0xd96a2f11, 0xb983176a85a1ffa9ULL), 96},
      {0x1f2724c7e2, 0xd09878212a1e3767ULL, 64},
      {0x38cb572c55, 0, 0},
  };
  for (uint8_t t = 2; t <= 7; ++t) {
    SCOPED_TRACE(static_cast<int>(t));
    const Step& s = steps[t - 2];
    const FxEvaluator fx(32, t);
    const auto [f, meta] = fx.Evaluate(y, left, right);
    EXPECT_EQ(f.Size(), 38u);
    EXPECT_EQ(f.ToUint64(), s.f);
    EXPECT_EQ(meta.Size(), s.metaBits);
    EXPECT_TRUE(meta.Equals(Bits::FromValue(s.meta, s.metaBits)));
    y = f;
    left = meta;
    right = Complement(meta);
  }
}

// Packs the bits into four words of eight bytes, with byte 8w as the most significant byte of word
// w. Bytes past the written bits stay zero.
Metadata ToMetadata(const Bits& b) {
  uint8_t bytes[32] = {};
  b.WriteBytes(bytes);
  Metadata m;
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 8; ++i) m.words[w] = (m.words[w] << 8) | bytes[8 * w + i];
  }
  return m;
}

// The hashed input is y || left || right, most significant bit first, zero-padded.
TEST(FxTest, EvaluateHashesPackedInput) {
  std::mt19937_64 rng(9);
  for (uint8_t k : {18, 25, 32, 50}) {
    for (uint8_t t = 2; t <= 7; ++t) {
      SCOPED_TRACE(std::to_string(k) + "/" + std::to_string(t));
      const uint32_t m = kMetadataMultiplier[t] * k;
      auto random = [&](uint32_t bits) {
        Bits b;
        for (uint32_t i = 0; i < bits; i += 64) {
          const uint32_t n = std::min<uint32_t>(64, bits - i);
          b.AppendBits(rng() & (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1), static_cast<uint8_t>(n));
        }
        return b;
      };
      const Bits y = random(k + 6), left = random(m), right = random(m);
      // Bits are copied one at a time, so the reference packing does not depend on the byte layout
      // of Bits.
      std::vector<bool> bits;
      for (const Bits* b : {&y, &left, &right}) {
        for (uint32_t i = 0; i < b->Size(); ++i) bits.push_back(b->BitRange(i, i + 1).ToUint64() != 0);
      }
      std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
      // Bit i goes to byte i / 8 at shift 7 - i % 8, so the first bit is the top of byte 0 and the
      // last byte is zero-padded at the bottom.
      for (size_t i = 0; i < bits.size(); ++i) bytes[i / 8] |= static_cast<uint8_t>(bits[i] << (7 - i % 8));
      uint8_t hash[32];
      blake3_hasher h;
      blake3_hasher_init(&h);
      blake3_hasher_update(&h, bytes.data(), bytes.size());
      blake3_hasher_finalize(&h, hash, 32);
      const Bits hashBits = Bits::FromBytes(hash, 32, 256);

      const FxEvaluator fx(k, t);
      const auto [f, meta] = fx.Evaluate(y, left, right);
      EXPECT_TRUE(f.Equals(hashBits.FirstBits(k + 6)));
      // The integer form gives the same, also when it writes over its left input.
      Metadata l = ToMetadata(left);
      EXPECT_EQ(fx.Evaluate(y.ToUint64(), l, ToMetadata(right), &l), f.ToUint64());
      EXPECT_EQ(l.words, ToMetadata(meta).words);
      // Tables 2 and 3 pass their inputs on side by side. Tables 4 to 6 take the hash bits right
      // after f, sized for the next table's input, and table 7 produces no metadata.
      if (t <= 3) {
        EXPECT_TRUE(meta.Equals(left.Concat(right)));
      } else if (t < 7) {
        const uint32_t start = k + 6;
        EXPECT_TRUE(meta.Equals(hashBits.BitRange(start, start + kMetadataMultiplier[t + 1] * k)));
      } else {
        EXPECT_EQ(meta.Size(), 0u);
      }
    }
  }
}

TEST(FxTest, RefusesKAbove50) {
  EXPECT_NO_THROW(FxEvaluator(50, 4));
  // Printing k through int shows the uint8_t as a number rather than a character.
  for (uint8_t k : {51, 58, 64, 255}) {
    try {
      FxEvaluator fx(k, 2);
      ADD_FAILURE() << "no exception for k = " << int{k};
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Unsupported k: " + std::to_string(k));
    }
  }
}

// The target remainders of a left remainder r, listed as the rule states them.
std::vector<uint32_t> ReferenceTargets(uint32_t parity, uint32_t r) {
  // Target m sits m groups after r's group, wrapping over kGroupCount, at offset (2m + parity)² +
  // r taken mod kGroupWidth.
  std::vector<uint32_t> targets;
  for (uint32_t m = 0; m < kMatchTargetCount; ++m) {
    targets.push_back(((r / kGroupWidth + m) % kGroupCount) * kGroupWidth +
                      ((2 * m + parity) * (2 * m + parity) + r) % kGroupWidth);
  }
  return targets;
}

TEST(MatchTest, ReferenceTargetsKnownValues) {
  EXPECT_EQ(kGroupCount * kGroupWidth, kBucketWidth);
  EXPECT_EQ(kMatchTargetCount, 1u << kYExtraBits);
  const std::vector<uint32_t> first = ReferenceTargets(0, 0);
  // With r = 0 and parity 0, target m is offset m² into group m. So 0, 131, 270 and 417 put the
  // group starts at 0, 127, 254 and 381.
  EXPECT_EQ(std::vector<uint32_t>(first.begin(), first.begin() + 4), (std::vector<uint32_t>{0, 131, 270, 417}));
  // r = 15112 is group 118, place 126. With parity 1, m = 0 gives offset (1 + 126) mod 127 = 0, so
  // 14986; m = 1 wraps to group 0 at offset (9 + 126) mod 127 = 8.
  const std::vector<uint32_t> last = ReferenceTargets(1, 15112);
  EXPECT_EQ(last[0], 14986u);  // the group index wraps modulo 119
  EXPECT_EQ(last[1], 8u);
}

// The arithmetic rule against the listed targets: every target of every left
// remainder matches, for both parities and far-out buckets; on a spread of rows
// (group edges in the first and last groups, where the group index wraps,
// and every 97th) every right remainder is tried, and only the targets match.
TEST(MatchTest, AgreesWithTheListedTargets) {
  const uint64_t W = kBucketWidth;
  const uint64_t buckets[] = {0, 1, 2, (uint64_t{1} << 32) + 7, (uint64_t{1} << 40) / W};
  for (const uint64_t bucket : buckets) {
    const uint32_t parity = static_cast<uint32_t>(bucket % 2);
    for (uint32_t r = 0; r < kBucketWidth; ++r) {
      const uint64_t yL = bucket * W + r;
      const std::vector<uint32_t> targets = ReferenceTargets(parity, r);
      for (uint32_t t : targets) ASSERT_TRUE(IsMatch(yL, (bucket + 1) * W + t)) << bucket << " " << r << " " << t;
      const uint32_t group = r / kGroupWidth, place = r % kGroupWidth;
      // Only rows near a group edge in the first two or last two groups, plus every 97th row, are
      // compared against all right remainders; this keeps the full scan short.
      const bool edge = (group <= 1 || group >= kGroupCount - 2) && (place <= 1 || place >= kGroupWidth - 2);
      if (!edge && r % 97 != 0) continue;
      std::vector<uint32_t> partners;
      for (uint32_t c = 0; c < kBucketWidth; ++c) {
        if (IsMatch(yL, (bucket + 1) * W + c)) partners.push_back(c);
      }
      std::vector<uint32_t> want = targets;
      std::sort(want.begin(), want.end());
      // Equality with the sorted targets also shows that the targets are distinct and that nothing
      // else in the next bucket matches.
      ASSERT_EQ(partners, want) << bucket << " " << r;
    }
  }
}

// The whole matching rule: next bucket, then a target remainder.
bool Matches(const FxEvaluator& fx, uint64_t yL, uint64_t yR) {
  // The bucket difference is unsigned, so a right value in an earlier bucket wraps to a huge
  // number and never equals 1.
  const bool match = yR / kBucketWidth - yL / kBucketWidth == 1 && fx.CountMatches(yL, yR) == 1;
  EXPECT_EQ(IsMatch(yL, yR), match);
  return match;
}

TEST(MatchTest, Rule) {
  const FxEvaluator fx(32, 3);
  struct Case {
    uint64_t yL, yR;
    bool match;
  };
  const uint64_t W = kBucketWidth;
  // Bucket 0 has parity 0, so its first targets are 0, 131, 270 and 417. Odd bucket 5 has its m =
  // 0 target at (1 + 0) mod group width = 1, while even bucket 4 has it at 0.
  const Case cases[] = {
      {0, W, true},
      {0, W + 1, false},
      {0, W + 131, true},
      {0, W + 270, true},
      {0, W + 417, true},
      {0, W + 418, false},
      {0, 131, false},               // same bucket
      {0, 2 * W + 131, false},       // two buckets on
      {W, W + 131, false},           // same bucket, whatever the remainders
      {W + 15112, 2 * W + 14986, true},  // odd bucket, last row
      {W + 15112, 2 * W + 8, true},
      {W + 15112, 2 * W + 14985, false},
      {5 * W, 6 * W + 1, true},      // the parity comes from the left bucket
      {4 * W, 5 * W + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.yL) + " " + std::to_string(c.yR));
    EXPECT_EQ(Matches(fx, c.yL, c.yR), c.match);
  }
  // Called without the bucket test, a pair that is not in neighbouring buckets counts nothing.
  EXPECT_EQ(fx.CountMatches(0, 131), 0);
  EXPECT_EQ(fx.CountMatches(W, 0), 0);
  EXPECT_EQ(fx.CountMatches(0, 3 * W), 0);
}

TEST(Blake3Test, MatchesB3sum) {
  testkit::TempDir dir;
  std::vector<std::vector<uint8_t>> inputs = {{}, {0}, std::vector<uint8_t>(13, 0xa5)};
  // The sizes straddle BLAKE3's 64-byte block and 1024-byte chunk boundaries.
  for (size_t n : {37, 64, 65, 1024, 1025, 4000}) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + n);
    inputs.push_back(v);
  }
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.size());
    const std::string path = dir.Write("in.bin", in);
    FILE* pipe = popen(("b3sum --no-names '" + path + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    // pclose is nonzero when b3sum is missing or fails, so the exit status is checked before the
    // read result.
    ASSERT_EQ(pclose(pipe), 0) << "b3sum failed (is it installed?)";
    ASSERT_TRUE(read);
    uint8_t hash[32];
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, in.data(), in.size());
    blake3_hasher_finalize(&h, hash, 32);
    EXPECT_EQ(hex::Encode({hash, 32}), std::string(line).substr(0, 64));
  }
}

}  // namespace
}  // namespace kestrane::prover
