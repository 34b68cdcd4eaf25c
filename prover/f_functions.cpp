#include "prover/f_functions.h"

#include <blake3.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "prover/coding.h"

namespace kestrane::prover {
namespace {

// Big-endian words to bytes and back by whole words: the hash input and
// output are a few words each, on every evaluation.
inline uint64_t LoadBE64(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  } else {
    return DecodeBE64(p);
  }
}

inline void StoreBE64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
  } else {
    EncodeBE64(p, v);
  }
}

}  // namespace

void CheckSupportedK(uint8_t k) {
  if (k > kMaxSupportedK) throw std::invalid_argument("Unsupported k: " + std::to_string(k));
}

F1Evaluator::F1Evaluator(uint8_t k, const uint8_t* id) : k(k) {
  CheckSupportedK(k);
  uint8_t key[32];
  key[0] = 1;
  for (int i = 0; i < 31; ++i) key[i + 1] = id[i];
  cipher.SetKey(key);
}

BitsGeneric<SmallVector> F1Evaluator::ComputeF1(const BitsGeneric<SmallVector>& x) const {
  if (x.Size() != k) throw std::invalid_argument("f1 takes a k-bit x");
  if (k == 0) return BitsGeneric<SmallVector>::FromUint64(0, kYExtraBits);
  return BitsGeneric<SmallVector>::FromUint64(ComputeF1(x.ToUint64()), k + kYExtraBits);
}

FxEvaluator::FxEvaluator(uint8_t k, uint8_t tableIndex)
    : k(k),
      tableIndex(tableIndex),
      fBits(k + kYExtraBits),
      inBits(uint32_t{kMetadataMultiplier[tableIndex]} * k),
      outBits(tableIndex < 7 ? uint32_t{kMetadataMultiplier[tableIndex + 1]} * k : 0) {
  CheckSupportedK(k);
  inWords = (inBits + 63) / 64;
  outWords = (outBits + 63) / 64;
  inputBytes = (fBits + 2 * inBits + 7) / 8;
  inputWords = (inputBytes + 7) / 8;
  lastOutMask = outBits % 64 == 0 ? ~uint64_t{0} : ~(~uint64_t{0} >> (outBits % 64));
}

uint64_t FxEvaluator::Evaluate(uint64_t y, const Metadata& left, const Metadata& right, Metadata* out) const {
  // A fixed word count lets the packing loops unroll.
  switch (inWords) {
    case 0:
      return EvaluateWords<0>(y, left, right, out);
    case 1:
      return EvaluateWords<1>(y, left, right, out);
    case 2:
      return EvaluateWords<2>(y, left, right, out);
    case 3:
      return EvaluateWords<3>(y, left, right, out);
    default:
      return EvaluateWords<4>(y, left, right, out);
  }
}

template <uint32_t InWords>
uint64_t FxEvaluator::EvaluateWords(uint64_t y, const Metadata& left, const Metadata& right, Metadata* out) const {
  // The hashed input is y || left || right in every table: at most
  // 56 + 2 * 200 bits, eight words, and a spare one a spill may reach.
  // Metadata bits past their width are zero, so whole words are placed, each
  // word after the one it lands in being written, not added to.
  uint64_t input[9] = {0};
  input[0] = y << (64 - fBits);
  // 0 < fBits < 64.
  for (uint32_t w = 0; w < InWords; ++w) {
    input[w] |= left.words[w] >> fBits;
    input[w + 1] = left.words[w] << (64 - fBits);
  }
  const uint32_t rightAt = fBits + inBits, first = rightAt / 64, shift = rightAt % 64;
  for (uint32_t w = 0; w < InWords; ++w) {
    input[first + w] |= right.words[w] >> shift;
    // Shifts by 1 and 63 - shift: a shift by 64 would be undefined.
    input[first + w + 1] = (right.words[w] << 1) << (63 - shift);
  }
  uint8_t bytes[8 * 8];
  for (uint32_t i = 0; i < inputWords; ++i) StoreBE64(bytes + 8 * i, input[i]);
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes, inputBytes);
  uint8_t hash[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, hash, BLAKE3_OUT_LEN);
  const uint64_t h[5] = {LoadBE64(hash), LoadBE64(hash + 8), LoadBE64(hash + 16), LoadBE64(hash + 24), 0};

  // Tables 2 and 3 pass on left || right, which is the input after y; tables
  // 4 to 6 the hash bits after f (within the hash: at most 56 + 200 bits).
  const uint64_t* src = tableIndex <= 3 ? input : h;
  Metadata next;
  for (uint32_t w = 0; w < outWords; ++w) next.words[w] = (src[w] << fBits) | (src[w + 1] >> (64 - fBits));
  if (outWords > 0) next.words[outWords - 1] &= lastOutMask;
  *out = next;
  return h[0] >> (64 - fBits);
}

namespace {

Metadata FromBits(const BitsGeneric<SmallVector>& b) {
  uint8_t bytes[sizeof(Metadata::words)] = {};
  b.WriteBytes(bytes);
  Metadata m;
  for (int i = 0; i < 4; ++i) m.words[i] = LoadBE64(bytes + 8 * i);
  return m;
}

BitsGeneric<SmallVector> ToBits(const Metadata& m, uint32_t bits) {
  BitsGeneric<SmallVector> b;
  for (uint32_t w = 0; 64 * w < bits; ++w) {
    const uint32_t n = std::min<uint32_t>(64, bits - 64 * w);
    b.AppendBits(m.words[w] >> (64 - n), static_cast<uint8_t>(n));
  }
  return b;
}

}  // namespace

std::pair<BitsGeneric<SmallVector>, BitsGeneric<SmallVector>> FxEvaluator::Evaluate(
    const BitsGeneric<SmallVector>& y, const BitsGeneric<SmallVector>& left,
    const BitsGeneric<SmallVector>& right) const {
  const uint32_t fBits = k + kYExtraBits;
  if (y.Size() != fBits || left.Size() != InputMetadataBits() || right.Size() != InputMetadataBits()) {
    throw std::invalid_argument("f input widths do not fit the table");
  }
  Metadata next;
  const uint64_t f = Evaluate(y.ToUint64(), FromBits(left), FromBits(right), &next);
  return {BitsGeneric<SmallVector>::FromUint64(f, fBits), ToBits(next, OutputMetadataBits())};
}

}  // namespace kestrane::prover
