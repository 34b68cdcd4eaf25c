/*
 * Checks BitsGeneric against a reference model holding one bool per bit, most significant first.
 * Fixed cases pin the exact word layout of FromBytes, FromValue, appends across word boundaries,
 * BitRange, the ToUint64 failures, WriteBytes and the comparisons; a typed randomized test then
 * runs the same operations on all three stores. Decode reads a string back through its raw words
 * and checks the layout rules on the way, Bytes checks that WriteBytes stays in bounds, and
 * CheckedAppend lets a fixed store refuse to grow while requiring the bits already written to
 * survive.
 */
#include "prover/bits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kestrane::prover {
namespace {

using Small = BitsGeneric<SmallVector>;
using Large = BitsGeneric<WordVector>;
using Park = BitsGeneric<FixedWords2048>;

// Reference model: one bool per bit, most significant first.
using Model = std::vector<bool>;

void ModelAppend(Model& m, uint128_t value, uint32_t width) {
  // Bits at positions 128 and above read as 0, so a width past 128 pads with leading zeros; the
  // guard also keeps the shift below 128.
  for (uint32_t i = width; i-- > 0;) m.push_back(i < 128 && ((value >> i) & 1) != 0);
}

// Decodes a string through its raw words, checking the layout rules on the way.
template <class S>
Model Decode(const BitsGeneric<S>& b) {
  Model m;
  const uint32_t n = b.WordCount();
  for (uint32_t i = 0; i < n; ++i) {
    // Every word except the last holds 64 bits; the last holds LastBits, which may be 0 when the
    // last word is empty.
    const uint32_t bits = i + 1 == n ? b.LastBits() : 64;
    EXPECT_LE(bits, 64u);
    if (bits < 64) {
      // Unused high bits of a partial last word must be zero, since Equals and Compare compare
      // whole words.
      EXPECT_EQ(b.Word(i) >> bits, 0u) << "stray bits above the last word's width";
    }
    ModelAppend(m, b.Word(i), bits);
  }
  EXPECT_EQ(m.size(), b.Size());
  return m;
}

std::vector<uint8_t> ModelBytes(const Model& m) {
  // Bit i goes to byte i / 8 under mask 0x80 >> (i % 8), and the last byte is zero-filled; bits
  // 1,0,1 give 0xA0.
  std::vector<uint8_t> out((m.size() + 7) / 8, 0);
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return out;
}

template <class S>
std::vector<uint8_t> Bytes(const BitsGeneric<S>& b) {
  // Eight sentinel bytes of 0xAA past ceil(Size()/8) catch any write beyond the bytes WriteBytes
  // promises.
  std::vector<uint8_t> out((b.Size() + 7) / 8 + 8, 0xAA);
  b.WriteBytes(out.data());
  for (size_t i = (b.Size() + 7) / 8; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAA) << "wrote past the end";
  out.resize((b.Size() + 7) / 8);
  return out;
}

std::string CaptureToUint64Failure(const Small& b, std::string* message) {
  // ToUint64 prints the word count and size before throwing, so stdout is captured around the call
  // and returned alongside the message.
  testing::internal::CaptureStdout();
  try {
    (void)b.ToUint64();
    ADD_FAILURE() << "no exception";
  } catch (const InvalidStateException& e) {
    *message = e.what();
  }
  return testing::internal::GetCapturedStdout();
}

uint128_t U128(uint64_t hi, uint64_t lo) { return (uint128_t{hi} << 64) | lo; }

// ---- edge cases ----

TEST(BitsTest, FromBytesShapes) {
  const uint8_t bytes[9] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x5a};
  struct Case {
    uint32_t numBytes, numBits;
    std::vector<uint64_t> words;
    uint8_t lastBits;
  };
  // When numBits exceeds 8*numBytes the gap becomes leading zeros: 20 bits from 2 bytes put 4 zero
  // bits ahead of 0x0123 in one 20-bit word, while 80 bits give a full zero word and then a 16-bit
  // word.
  const Case cases[] = {
      {0, 0, {}, 0},
      {8, 64, {0x0123456789abcdefULL}, 64},
      {9, 72, {0x0123456789abcdefULL, 0x5a}, 8},
      {2, 20, {0x0123}, 20},
      {2, 80, {0, 0x0123}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numBits);
    const Small b = Small::FromBytes(bytes, c.numBytes, c.numBits);
    ASSERT_EQ(b.WordCount(), c.words.size());
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(b.Word(i), c.words[i]);
    EXPECT_EQ(b.LastBits(), c.lastBits);
    EXPECT_EQ(b.Size(), c.numBits);
  }
}

TEST(BitsTest, FromValueShapes) {
  const uint128_t big = U128(0x0000000fedcba987ULL, 0x0123456789abcdefULL);  // 100 significant bits
  struct Case {
    uint128_t value;
    uint32_t width;
    std::vector<uint64_t> words;
    uint8_t lastBits;
  };
  // For 65 bits of 2^64, the high part is FromUint64(1, 1), a one-bit word; appending the 64 low
  // zero bits shifts that 1 to the top of word 0 and leaves a single bit in word 1, hence
  // 0x8000000000000000, then 0, with LastBits 1.
  const Case cases[] = {
      {5, 10, {5}, 10},
      {0, 0, {0}, 0},  // one empty word
      {big, 100, {(0xfedcba987ULL << 28) | (0x0123456789abcdefULL >> 36), 0x0123456789abcdefULL & 0xfffffffffULL}, 36},
      {big, 128, {0x0000000fedcba987ULL, 0x0123456789abcdefULL}, 64},
      {U128(1, 0), 65, {0x8000000000000000ULL, 0}, 1},
      {U128(3, 7), 200, {0, 0, uint64_t{3} << 56, 7}, 8},
      {U128(0, 9), 192, {0, 0, 9}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const Small b = Small::FromValue(c.value, c.width);
    ASSERT_EQ(b.WordCount(), c.words.size());
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(b.Word(i), c.words[i]) << i;
    EXPECT_EQ(b.LastBits(), c.lastBits);
    EXPECT_EQ(b.Size(), c.width);
  }
}

TEST(BitsTest, AppendAcrossWordBoundary) {
  // 60 one bits plus the 5 bits 10110: the top four bits 1011 fill word 0 and the last bit 0
  // starts word 1 with LastBits 1.
  Small b = Small::FromUint64(0xfffffffffffffffULL, 60);
  b.AppendBits(0b10110, 5);
  ASSERT_EQ(b.WordCount(), 2u);
  EXPECT_EQ(b.Word(0), (0xfffffffffffffffULL << 4) | 0b1011);
  EXPECT_EQ(b.Word(1), 0u);
  EXPECT_EQ(b.LastBits(), 1);

  Small full = Small::FromUint64(1, 64);
  // A full last word makes a 64-bit append start a new word holding the value unchanged.
  full.AppendBits(0x8000000000000001ULL, 64);
  ASSERT_EQ(full.WordCount(), 2u);
  EXPECT_EQ(full.Word(1), 0x8000000000000001ULL);
  EXPECT_EQ(full.LastBits(), 64);

  // A zero-width value leaves an empty last word that the next 64-bit append fills.
  Small empty;
  empty.AppendBits(0, 0);
  EXPECT_EQ(empty.WordCount(), 1u);
  EXPECT_EQ(empty.Size(), 0u);
  empty.AppendBits(0xdeadbeefcafef00dULL, 64);
  EXPECT_EQ(empty.WordCount(), 1u);
  EXPECT_EQ(empty.ToUint64(), 0xdeadbeefcafef00dULL);
}

TEST(BitsTest, AppendValueWideSplitsAndPrints) {
  Small b = Small::FromUint64(1, 1);
  testing::internal::CaptureStdout();
  // Width 100 exceeds 64, so the value is split into a 36-bit high part and a 64-bit low part,
  // printing exactly once.
  b.AppendValue(U128(0xfffffffffULL, 0x0123456789abcdefULL), 100);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPLITTING AppendValue\n");
  Model want = {true};
  ModelAppend(want, U128(0xfffffffffULL, 0x0123456789abcdefULL), 100);
  EXPECT_EQ(Decode(b), want);

  testing::internal::CaptureStdout();
  b.AppendValue(3, 64);
  // A width of 64 goes straight to AppendBits and prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(BitsTest, BitRangeCases) {
  const uint128_t v = U128(0xabcdef012ULL, 0x3456789abcdef012ULL);
  const Small b = Small::FromValue(v, 100);
  const Model m = Decode(b);
  struct Case {
    uint32_t start, end;
    uint32_t wantSize;
  };
  // The cases cover an end past the size, empty ranges at and beyond the end, ranges within one
  // word, one ending exactly at a word boundary, and one crossing it at 63..65.
  const Case cases[] = {
      {70, 90, 20}, {0, 100, 100}, {0, 500, 100}, {100, 100, 0}, {100, 200, 0},
      {37, 37, 0},  {3, 64, 61},   {64, 100, 36}, {63, 65, 2},   {10, 20, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    const Small r = b.BitRange(c.start, c.end);
    ASSERT_EQ(r.Size(), c.wantSize);
    // The model range is clamped the same way BitRange clamps end to Size().
    const uint32_t end = std::min<uint32_t>(c.end, 100);
    EXPECT_EQ(Decode(r), Model(m.begin() + std::min(c.start, end), m.begin() + end));
  }
  // Bits 70..90 of a 100-bit string, counted from the top, are bits 29 down to 10 from the bottom,
  // so the value is (v >> 10) & 0xfffff.
  EXPECT_EQ(b.BitRange(70, 90).ToUint64(), static_cast<uint64_t>(v >> 10) & 0xfffff);
  EXPECT_TRUE(b.FirstBits(1000).Equals(b));
  EXPECT_TRUE(b.BitRange(0, b.Size()).Equals(b));
  EXPECT_EQ(Small().BitRange(0, 10).Size(), 0u);
}

TEST(BitsTest, ToUint64Failures) {
  EXPECT_EQ(Small::FromUint64(0xfedcba9876543210ULL, 64).ToUint64(), 0xfedcba9876543210ULL);
  // A zero-width value still occupies one word, so ToUint64 accepts it and returns 0.
  EXPECT_EQ(Small::FromUint64(0, 0).ToUint64(), 0u);

  struct Case {
    Small bits;
    std::string lines, message;
  };
  // A two-word string and a string with no words both fail; the printed lines come before the
  // exception.
  const Case cases[] = {
      {Small::FromValue(U128(1, 0), 65), "Number of 64 bit values is: 2\nSize of bits is: 65\n",
       "Number doesn't fit into a 64-bit type. 65"},
      {Small(), "Number of 64 bit values is: 0\nSize of bits is: 0\n", "Number doesn't fit into a 64-bit type. 0"},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(CaptureToUint64Failure(c.bits, &message), c.lines);
    EXPECT_EQ(message, c.message);
  }
}

TEST(BitsTest, WriteBytes) {
  const Small b65 = Small::FromValue(U128(1, 0x8000000000000001ULL), 65);
  // 65 bits of 2^64 + 2^63 + 1: the two leading ones give 0xc0, zeros follow, and the final 1 bit
  // lands at the top of the ninth byte as 0x80.
  std::vector<uint8_t> want = {0xc0, 0, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(Bytes(b65), want);

  // A string ending in an empty last word writes only its full words.
  Small b = Small::FromUint64(0x0102030405060708ULL, 64);
  b.AppendBits(0, 0);
  EXPECT_EQ(b.WordCount(), 2u);
  want = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(Bytes(b), want);
  EXPECT_EQ(Bytes(Small::FromUint64(0, 0)), std::vector<uint8_t>{});
  EXPECT_EQ(Bytes(Small()), std::vector<uint8_t>{});
}

TEST(BitsTest, Comparisons) {
  uint8_t a[32] = {}, c[32] = {};
  a[31] = 1;
  c[31] = 2;
  // Two 256-bit strings that differ only in their last byte, so Compare must walk to the fourth
  // word to order them.
  const Large x = Large::FromBytes(a, 32, 256), y = Large::FromBytes(c, 32, 256);
  EXPECT_TRUE(x.Less(y));
  EXPECT_FALSE(x.Greater(y));
  EXPECT_TRUE(y.Greater(x));
  EXPECT_FALSE(x.Less(x));
  EXPECT_FALSE(x.Greater(x));
  EXPECT_FALSE(Large().Less(Large()));

  // 248 bits against 256: Less and Greater throw rather than order strings of different sizes,
  // while Equals just returns false.
  const Large shorter = Large::FromBytes(a, 31, 248);
  for (auto op : {+[](const Large& p, const Large& q) { return p.Less(q); },
                  +[](const Large& p, const Large& q) { return p.Greater(q); }}) {
    try {
      op(x, shorter);
      ADD_FAILURE() << "no exception";
    } catch (const InvalidStateException& e) {
      EXPECT_STREQ(e.what(), "Different sizes!");
    }
  }

  // The same value at different widths is not equal.
  EXPECT_FALSE(Small::FromUint64(0, 3).Equals(Small::FromUint64(0, 4)));
  EXPECT_TRUE(Small::FromUint64(5, 4).Equals(Small::FromUint64(5, 4)));
  EXPECT_FALSE(Small::FromUint64(5, 4).Equals(Small::FromUint64(4, 4)));
  EXPECT_FALSE(x.Equals(shorter));
  // An empty last word carries no bits: the same bits compare equal.
  Small padded = Small::FromUint64(7, 64);
  padded.AppendBits(0, 0);
  EXPECT_TRUE(padded.Equals(Small::FromUint64(7, 64)));
  EXPECT_FALSE(padded.Less(Small::FromUint64(7, 64)));
}

TEST(BitsTest, FixedStoresRefuseToOverflow) {
  // 80 bytes fill all 10 words of the small store exactly.
  Small s = Small::FromBytes(std::vector<uint8_t>(80, 0xff).data(), 80, 640);
  EXPECT_EQ(s.Size(), 640u);
  const Small before = s;
  try {
    s.AppendBits(1, 1);
    ADD_FAILURE() << "no exception";
  } catch (const InvalidStateException& e) {
    EXPECT_STREQ(e.what(), "bit string exceeds store capacity");
  }
  // The refused append must leave every bit written before it.
  EXPECT_TRUE(s.Equals(before));

  // A partial last word that would spill into an 11th word fails unchanged too.
  Small t = Small::FromValue(0, 630);
  // 630 bits leave 10 free bits in the tenth word; 12 bits would need an eleventh word and throw,
  // while exactly 10 still fit.
  EXPECT_THROW(t.AppendBits(0xfff, 12), InvalidStateException);
  EXPECT_EQ(t.Size(), 630u);
  t.AppendBits(0x3ff, 10);
  EXPECT_EQ(t.Size(), 640u);

  // A k = 64 table-7 park (2080 words) does not fit one fixed park store.
  const std::vector<uint8_t> park(2080 * 8, 0x5a);
  EXPECT_THROW(Park::FromBytes(park.data(), park.size(), park.size() * 8), InvalidStateException);
  // 2048 full words use the whole capacity: 2048 * 64 = 131072 bits.
  const Park fits = Park::FromBytes(park.data(), 2048 * 8, 2048 * 64);
  EXPECT_EQ(fits.Size(), 131072u);
  // A park-sized string overflows the 10-word small store, while the heap store takes two of them.
  EXPECT_THROW(Small().Concat(fits), InvalidStateException);
  EXPECT_EQ(Large().Concat(fits).Concat(fits).Size(), 2u * 131072);
}

// ---- randomized cross-check against the model ----

template <class S>
class BitsModelTest : public ::testing::Test {};
using Stores = ::testing::Types<SmallVector, WordVector, FixedWords2048>;
TYPED_TEST_SUITE(BitsModelTest, Stores);

uint128_t RandomValue(std::mt19937_64& rng, uint32_t width) {
  // Both halves are drawn before the width checks, so every call consumes the same two draws;
  // widths of 128 or more keep all bits.
  uint128_t v = U128(rng(), rng());
  if (width == 0) return 0;
  if (width < 128) v &= (uint128_t{1} << width) - 1;
  return v;
}

template <class S>
constexpr bool kFixed = !std::is_same_v<S, WordVector>;

// Largest size the test lets a string reach: the capacity of a fixed store.
template <class S>
uint32_t LimitBits() {
  if constexpr (std::is_same_v<S, SmallVector>) return 640;
  if constexpr (std::is_same_v<S, FixedWords2048>) return 131072;
  // The heap store has no capacity, so 20000 bits is the limit the test applies to it.
  return 20000;
}

template <class S>
void ExpectSame(const BitsGeneric<S>& b, const Model& m) {
  ASSERT_EQ(Decode(b), m);
  ASSERT_EQ(Bytes(b), ModelBytes(m));
  // ToUint64 is checked only when it must succeed, that is with exactly one word.
  if (b.WordCount() == 1) {
    uint64_t v = 0;
    for (bool bit : m) v = (v << 1) | (bit ? 1 : 0);
    ASSERT_EQ(b.ToUint64(), v);
  }
}

// Runs an append that may outgrow a fixed store: either it fits and the model
// follows, or the store refuses and the bits already there stay as they were.
template <class S, class F>
void CheckedAppend(BitsGeneric<S>& b, Model& m, const Model& added, F append) {
  // Within the limit the append must succeed and the model takes the added bits.
  if (m.size() + added.size() <= LimitBits<S>()) {
    append();
    m.insert(m.end(), added.begin(), added.end());
    return;
  }
  // Past the limit a heap-store append is skipped entirely, so string and model stay in step.
  if (!kFixed<S>) return;
  EXPECT_THROW(append(), InvalidStateException);
  ASSERT_TRUE(b.Size() >= m.size());
  // Append writes word by word and may have added some bits before throwing, so the string is cut
  // back to the model's size; the next ExpectSame confirms the earlier bits survived.
  b = b.FirstBits(static_cast<uint32_t>(m.size()));
}

TYPED_TEST(BitsModelTest, RandomOperations) {
  using B = BitsGeneric<TypeParam>;
  const uint32_t limit = LimitBits<TypeParam>();
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // Most rounds start short; some start right at the store's end.
    const uint32_t w = round % 10 == 9 ? limit - static_cast<uint32_t>(rng() % 130)
                                       : static_cast<uint32_t>(rng() % std::min<uint32_t>(limit, 300));
    B b;
    Model m;
    switch (rng() % 3) {
      case 0: {
        // At most w/8 bytes, so FromBytes puts w - 8*nb leading zeros ahead of them, as the model
        // does.
        const uint32_t nb = static_cast<uint32_t>(rng() % (w / 8 + 1));
        std::vector<uint8_t> bytes(nb);
        for (auto& x : bytes) x = static_cast<uint8_t>(rng());
        b = B::FromBytes(bytes.data(), nb, w);
        m.assign(w - 8 * nb, false);
        for (uint8_t x : bytes) ModelAppend(m, x, 8);
        break;
      }
      case 1: {
        // FromValue widths stay within 0..128, the range of uint128_t.
        const uint32_t vw = w % 129;
        const uint128_t v = RandomValue(rng, vw);
        b = B::FromValue(v, vw);
        ModelAppend(m, v, vw);
        break;
      }
      default: {
        // The value's width is at most min(w, 64) and sometimes halved, so leading zeros occur;
        // the model puts w - 64 zeros above the low 64 bits.
        const uint64_t v = static_cast<uint64_t>(RandomValue(rng, std::min<uint32_t>(w, 64) / (1 + rng() % 2)));
        b = B::FromUint64(v, w);
        m.assign(w > 64 ? w - 64 : 0, false);
        ModelAppend(m, v, std::min<uint32_t>(w, 64));
        break;
      }
    }
    ExpectSame(b, m);

    for (int step = 0; step < 24; ++step) {
      switch (rng() % 5) {
        case 0: {
          // Widths 0..64, the range AppendBits accepts.
          const uint8_t width = static_cast<uint8_t>(rng() % 65);
          const uint64_t v = static_cast<uint64_t>(RandomValue(rng, width));
          Model added;
          ModelAppend(added, v, width);
          CheckedAppend(b, m, added, [&] { b.AppendBits(v, width); });
          break;
        }
        case 1: {
          const uint8_t width = static_cast<uint8_t>(rng() % 129);
          const uint128_t v = RandomValue(rng, width);
          Model added;
          ModelAppend(added, v, width);
          testing::internal::CaptureStdout();
          CheckedAppend(b, m, added, [&] { b.AppendValue(v, width); });
          const std::string out = testing::internal::GetCapturedStdout();
          // AppendValue prints only when it splits, for widths above 64; a skipped heap-store
          // append prints nothing.
          ASSERT_TRUE(out.empty() || (width > 64 && out == "SPLITTING AppendValue\n")) << out;
          break;
        }
        case 2: {
          const uint32_t size = static_cast<uint32_t>(m.size());
          const uint32_t start = static_cast<uint32_t>(rng() % (size + 1));
          // end may run up to 19 bits past the size, so the clamping is exercised.
          const uint32_t end = start + static_cast<uint32_t>(rng() % (size - start + 20));
          const B r = b.BitRange(start, end);
          const Model rm(m.begin() + start, m.begin() + std::min(end, size));
          ExpectSame(r, rm);
          ASSERT_TRUE(b.FirstBits(end).Equals(b.BitRange(0, end)));
          // Half the time the range replaces the string, so later steps also start from strings
          // built by BitRange.
          if (rng() % 2) {
            b = r;
            m = rm;
          }
          break;
        }
        case 3: {
          const B copy = b;
          const Model mc = m;
          if (rng() % 2) {
            // Appending a copy of itself doubles the string; Append in place and Concat into a new
            // string are checked alike.
            CheckedAppend(b, m, mc, [&] { b.Append(copy); });
          } else {
            CheckedAppend(b, m, mc, [&] { b = copy.Concat(copy); });
          }
          break;
        }
        default: {
          // Compare with a random string of the same size, or with a copy.
          const uint32_t size = static_cast<uint32_t>(m.size());
          Model om;
          B o;
          if (rng() % 3 == 0) {
            o = b;
            om = m;
          } else {
            // The other string is built with the same word widths as b, so sizes match and Compare
            // never throws.
            for (uint32_t i = 0; i < size; i += 64) {
              const uint8_t width = static_cast<uint8_t>(std::min<uint32_t>(64, size - i));
              // Mostly equal words so that later words decide too.
              const uint64_t v = rng() % 4 == 0 ? static_cast<uint64_t>(RandomValue(rng, width))
                                                : b.Word(i / 64);
              o.AppendBits(v, width);
              ModelAppend(om, v, width);
            }
          }
          // vector<bool> compares lexicographically, which matches numeric order for equal-length
          // bit strings written most significant bit first.
          ASSERT_EQ(b.Equals(o), m == om);
          ASSERT_EQ(b.Less(o), m < om);
          ASSERT_EQ(b.Greater(o), om < m);
          break;
        }
      }
      ExpectSame(b, m);
    }
  }
}

}  // namespace
}  // namespace kestrane::prover
