#include "prover/verify.h"

#include <openssl/sha.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "prover/f_functions.h"
#include "prover/flat.h"

namespace kestrane::prover {
namespace {

using Bits = BitsGeneric<SmallVector>;
using WBits = BitsGeneric<WordVector>;

constexpr uint32_t kProofValues = 64;

}  // namespace

WBits QualityFromProof(uint8_t k, const WBits& proof, uint16_t qualityIndex, const uint8_t* challenge) {
  WBits current = proof;
  for (uint32_t level = 0; level < 6; ++level) {
    const uint32_t values = 1u << level;  // k-bit values in one half
    const uint32_t size = k * values;
    WBits next;
    for (uint32_t pos = 0; pos < kProofValues * k; pos += 2 * size) {
      const WBits left = current.BitRange(pos, pos + size);
      const WBits right = current.BitRange(pos + size, pos + 2 * size);
      bool leftFirst = false;  // all equal: right first
      for (uint32_t n = values; n-- > 0;) {
        const WBits l = left.BitRange(n * k, n * k + k);
        const WBits r = right.BitRange(n * k, n * k + k);
        if (l.Less(r)) {
          leftFirst = true;
          break;
        }
        if (l.Greater(r)) break;
      }
      if (leftFirst) {
        next.Append(left);
        next.Append(right);
      } else {
        next.Append(right);
        next.Append(left);
      }
    }
    current = std::move(next);
  }

  const uint32_t twoK = 2u * k;
  std::vector<uint8_t> message(32 + (twoK + 7) / 8, 0);
  std::copy(challenge, challenge + 32, message.begin());
  current.BitRange(uint32_t{qualityIndex} * k, uint32_t{qualityIndex} * k + twoK).WriteBytes(message.data() + 32);
  uint8_t hash[32];
  SHA256(message.data(), message.size(), hash);
  return WBits::FromBytes(hash, 32, 256);
}

WBits ValidateProofBits(const uint8_t* plotId, uint8_t k, const uint8_t* challenge, const uint8_t* proof,
                        uint16_t length) {
  CheckSupportedK(k);
  if (k == 0) return WBits();  // no x values to check
  const WBits proofBits = WBits::FromBytes(proof, length, uint32_t{length} * 8);
  if (proofBits.Size() != kProofValues * k) return WBits();

  F1Evaluator f1(k, plotId);
  std::vector<Bits> ys, metadata;
  ys.reserve(kProofValues);
  metadata.reserve(kProofValues);
  for (uint32_t i = 0; i < kProofValues; ++i) {
    const Bits x = Bits::FromValue(proofBits.BitRange(i * k, i * k + k).ToUint64(), k);
    ys.push_back(f1.ComputeF1(x));
    metadata.push_back(x);
  }

  for (uint8_t table = 2; table <= 7; ++table) {
    FxEvaluator fx(k, table);
    std::vector<Bits> nextYs, nextMetadata;
    for (size_t j = 0; 2 * j < ys.size(); ++j) {
      const uint64_t yL = ys[2 * j].ToUint64();
      const uint64_t yR = ys[2 * j + 1].ToUint64();
      if (yR / kBucketWidth - yL / kBucketWidth != 1) return WBits();
      if (fx.CountMatches(yL, yR) != 1) return WBits();
      auto [f, meta] = fx.Evaluate(ys[2 * j], metadata[2 * j], metadata[2 * j + 1]);
      nextYs.push_back(f);
      nextMetadata.push_back(meta);
    }
    ys = std::move(nextYs);
    metadata = std::move(nextMetadata);
  }

  const Bits challengeBits = Bits::FromBytes(challenge, 32, 256);
  if (!ys[0].FirstBits(k).Equals(challengeBits.FirstBits(k))) return WBits();

  const uint16_t qualityIndex = static_cast<uint16_t>((challenge[31] % 32) * 2);
  return QualityFromProof(k, proofBits, qualityIndex, challenge);
}

}  // namespace kestrane::prover

extern "C" int32_t ValidateProof(const uint8_t* plotId, uint8_t k, const uint8_t* challenge, const uint8_t* proof,
                                 uint16_t proofLength, uint8_t* out32) {
  try {
    const auto quality = kestrane::prover::ValidateProofBits(plotId, k, challenge, proof, proofLength);
    if (quality.Size() == 0) return 0;
    quality.WriteBytes(out32);
    return 1;
  } catch (...) {
    return 0;  // a failure inside the check is an invalid proof
  }
}
