// The f functions of the plot format: f1 from the ChaCha8 keystream keyed by
// the plot id, f2 to f7 from BLAKE3 over a y value and two metadata values,
// and the rule by which two y values match.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "prover/bits.h"
#include "prover/chacha8.h"
#include "prover/coding.h"

namespace kestrane::prover {

constexpr uint8_t kYExtraBits = 6;
constexpr uint32_t kBucketWidth = 15113;
constexpr uint32_t kGroupWidth = 127;
constexpr uint32_t kGroupCount = 119;
constexpr uint32_t kMatchTargetCount = 64;
// Width, in units of k, of the metadata that entries of table i-1 carry into table i.
constexpr uint8_t kMetadataMultiplier[8] = {0, 0, 1, 2, 4, 4, 3, 2};

// Above this the table-4 metadata would run past the 256-bit hash.
constexpr uint8_t kMaxSupportedK = 50;

// Throws std::invalid_argument("Unsupported k: K") for k above kMaxSupportedK.
void CheckSupportedK(uint8_t k);

namespace f_detail {
// (2m + parity)^2 mod kGroupWidth, at [2m + parity].
struct SquareShifts {
  uint8_t v[2 * kMatchTargetCount];
  constexpr SquareShifts() : v() {
    for (uint32_t s = 0; s < 2 * kMatchTargetCount; ++s) v[s] = static_cast<uint8_t>(s * s % kGroupWidth);
  }
};
inline constexpr SquareShifts kSquareShifts{};
}  // namespace f_detail

// Whether yRight matches yLeft: it lies in the bucket after yLeft's, at one of
// the 64 target remainders of yLeft's remainder r. Target m sits in group
// (r / kGroupWidth + m) mod kGroupCount, at place ((2m + parity)^2 + r) mod
// kGroupWidth, parity being that of yLeft's bucket. The groups of distinct m
// differ, so a right remainder names its m and one comparison settles it.
inline bool IsMatch(uint64_t yLeft, uint64_t yRight) {
  const uint64_t bucket = yLeft / kBucketWidth;
  if (yRight / kBucketWidth != bucket + 1) return false;
  const uint32_t left = static_cast<uint32_t>(yLeft - bucket * kBucketWidth);
  const uint32_t right = static_cast<uint32_t>(yRight - (bucket + 1) * kBucketWidth);
  const uint32_t leftGroup = left / kGroupWidth, rightGroup = right / kGroupWidth;
  const uint32_t m = rightGroup >= leftGroup ? rightGroup - leftGroup : rightGroup + kGroupCount - leftGroup;
  if (m >= kMatchTargetCount) return false;
  // Places within groups (r mod kGroupWidth); a sum of two stays below 2 * kGroupWidth.
  const uint32_t square = f_detail::kSquareShifts.v[2 * m + static_cast<uint32_t>(bucket % 2)];
  const uint32_t place = square + left - leftGroup * kGroupWidth;
  return right - rightGroup * kGroupWidth == (place >= kGroupWidth ? place - kGroupWidth : place);
}

// A metadata value of at most 256 bits, most significant bit first: bit i is
// bit 63 - i % 64 of words[i / 64], and the bits past its width are zero. Its
// width follows from k and the table, so it is not stored.
struct Metadata {
  std::array<uint64_t, 4> words{};

  // A k-bit x as the metadata of table 1.
  static Metadata FromX(uint64_t x, uint8_t k) {
    Metadata m;
    if (k > 0) m.words[0] = x << (64 - k);
    return m;
  }
};

class F1Evaluator {
 public:
  // Keyed with 0x01 followed by plot id bytes 0 to 30.
  F1Evaluator(uint8_t k, const uint8_t* id);

  // f1 of a k-bit x: k+6 bits.
  uint64_t ComputeF1(uint64_t x) const;
  BitsGeneric<SmallVector> ComputeF1(const BitsGeneric<SmallVector>& x) const;

 private:
  uint8_t k;
  ChaCha8 cipher;
};

// Inline: verification calls it 64 times a proof.
inline uint64_t F1Evaluator::ComputeF1(uint64_t x) const {
  if (k == 0) return 0;
  constexpr uint32_t kBlockBits = ChaCha8::kBlockBytes * 8;
  // x < 2^k and k <= 50: the bit position fits 64 bits.
  const uint64_t p = x * k;
  const uint64_t block = p / kBlockBits;
  const uint32_t start = static_cast<uint32_t>(p % kBlockBits);

  // The k bits start in this block and, when they cross its end, go on in
  // the next; without a next block the 8-byte window below reads zeros there.
  uint8_t stream[2 * ChaCha8::kBlockBytes];
  cipher.Keystream(block, 1, stream);
  if (start + k > kBlockBits) {
    cipher.Keystream(block + 1, 1, stream + ChaCha8::kBlockBytes);
  } else {
    std::memset(stream + ChaCha8::kBlockBytes, 0, 8);
  }
  // The 8 bytes from the first one hold the k bits: start % 8 + k <= 57.
  const uint64_t window = DecodeBE64(stream + start / 8);
  const uint64_t bits = (window << (start % 8)) >> (64 - k);

  // The top six bits of x; a shorter x is followed by zeros up to six bits.
  const uint64_t extra = k >= kYExtraBits ? x >> (k - kYExtraBits) : x << (kYExtraBits - k);
  return (bits << kYExtraBits) | extra;
}

class FxEvaluator {
 public:
  // tableIndex 2 to 7. Throws std::invalid_argument for k above kMaxSupportedK.
  FxEvaluator(uint8_t k, uint8_t tableIndex);

  // y: the left entry's y of the previous table (k+6 bits); left, right: the
  // two entries' metadata. Returns the new f (k+6 bits) and writes the new
  // metadata to out (zero for table 7); out may be left or right.
  uint64_t Evaluate(uint64_t y, const Metadata& left, const Metadata& right, Metadata* out) const;

  // The same on bit strings, whose widths must be the table's: throws
  // std::invalid_argument otherwise. The metadata is empty for table 7.
  std::pair<BitsGeneric<SmallVector>, BitsGeneric<SmallVector>> Evaluate(const BitsGeneric<SmallVector>& y,
                                                                        const BitsGeneric<SmallVector>& left,
                                                                        const BitsGeneric<SmallVector>& right) const;

  // 1 when the two y values match (IsMatch), else 0.
  int CountMatches(uint64_t yLeft, uint64_t yRight) const { return IsMatch(yLeft, yRight) ? 1 : 0; }

  // Bits of the metadata this table takes in, and of the metadata it gives out.
  uint32_t InputMetadataBits() const { return inBits; }
  uint32_t OutputMetadataBits() const { return outBits; }

 private:
  template <uint32_t InWords>
  uint64_t EvaluateWords(uint64_t y, const Metadata& left, const Metadata& right, Metadata* out) const;

  uint8_t k;
  uint8_t tableIndex;
  uint32_t fBits, inBits, outBits;
  uint32_t inWords, outWords;
  // Bytes of the hashed input, and the words that hold them.
  uint32_t inputBytes, inputWords;
  // The bits the last word of the output metadata keeps.
  uint64_t lastOutMask;
};

}  // namespace kestrane::prover
