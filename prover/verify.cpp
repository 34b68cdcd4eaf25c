#include "prover/verify.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "prover/coding.h"
#include "prover/f_functions.h"
#include "prover/flat.h"

namespace kestrane::prover {
namespace {

using Bits = BitsGeneric<SmallVector>;
using WBits = BitsGeneric<WordVector>;

struct CtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One digest fetched once and one context per thread: the one-shot form
// fetches the digest and makes a context on every call.
void Sha256(const uint8_t* data, size_t size, uint8_t* out) {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  thread_local const std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  unsigned int length = 0;
  if (md == nullptr || ctx == nullptr || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data, size) != 1 || EVP_DigestFinal_ex(ctx.get(), out, &length) != 1) {
    SHA256(data, size, out);
  }
}

constexpr size_t kPlotIdSize = sizeof(OrderedProof::plotId);
thread_local OrderedProof g_ordered;
thread_local bool g_haveOrdered = false;

// Proof order back to plot order on the 64 values, then the quality hash.
WBits QualityFromValues(uint8_t k, uint64_t* xs, uint16_t qualityIndex, const uint8_t* challenge) {
  // Each half of a pair is a run of values, so comparing the halves' k-bit
  // pieces from the last place backwards is comparing these values. The
  // halves of a pair are swapped in place when the right one goes first.
  for (uint32_t level = 0; level < 6; ++level) {
    const uint32_t values = 1u << level;  // k-bit values in one half
    for (uint32_t pos = 0; pos < kProofValues; pos += 2 * values) {
      uint64_t* left = xs + pos;
      uint64_t* right = xs + pos + values;
      bool leftFirst = false;  // all equal: right first
      for (uint32_t n = values; n-- > 0;) {
        if (left[n] != right[n]) {
          leftFirst = left[n] < right[n];
          break;
        }
      }
      if (!leftFirst) std::swap_ranges(left, left + values, right);
    }
  }

  return QualityHash(std::span<const uint8_t, kChallengeBytes>(challenge, kChallengeBytes), xs[qualityIndex],
                     xs[qualityIndex + 1], k);
}

}  // namespace

WBits QualityHash(std::span<const uint8_t, kChallengeBytes> challenge, uint64_t first, uint64_t second, uint8_t k) {
  // Values from a server or a corrupt park may be wider than k: only k bits are packed.
  const auto low = [k](uint64_t v) { return k >= 64 ? v : v & ((uint64_t{1} << k) - 1); };
  uint8_t message[kChallengeBytes + 2 * 32] = {};  // room for two values of any 8-bit k
  std::copy(challenge.begin(), challenge.end(), message);
  const auto pairBytes = static_cast<uint32_t>(ByteAlign(2u * k));
  if (k <= 64) {
    // Both values in one 128-bit integer, its top bits first.
    const unsigned __int128 pair = ((static_cast<unsigned __int128>(low(first)) << k) | low(second))
                                   << (8 * pairBytes - 2u * k);
    for (uint32_t i = 0; i < pairBytes; ++i) {
      message[kChallengeBytes + i] = static_cast<uint8_t>(pair >> (8 * (pairBytes - 1 - i)));
    }
  } else {
    Bits pair = Bits::FromValue(low(first), k);
    pair.Append(Bits::FromValue(low(second), k));
    pair.WriteBytes(message + kChallengeBytes);
  }
  uint8_t hash[SHA256_DIGEST_LENGTH];
  Sha256(message, kChallengeBytes + pairBytes, hash);
  return WBits::FromBytes(hash, SHA256_DIGEST_LENGTH, 8 * SHA256_DIGEST_LENGTH);
}

void RememberOrderedProof(const OrderedProof& proof) {
  g_ordered = proof;
  g_haveOrdered = true;
}

WBits QualityFromProof(uint8_t k, const WBits& proof, uint16_t qualityIndex, const uint8_t* challenge) {
  CheckSupportedK(k);
  if (uint32_t{qualityIndex} + 1 >= kProofValues) throw std::invalid_argument("Invalid quality index");
  if (proof.Size() != kProofValues * k) throw std::invalid_argument("Invalid proof size");
  uint8_t bytes[kProofValues * 8] = {};
  proof.WriteBytes(bytes);
  uint64_t xs[kProofValues];
  for (uint32_t i = 0; i < kProofValues; ++i) xs[i] = DecodeBitsBE(bytes, i * k, k);
  return QualityFromValues(k, xs, qualityIndex, challenge);
}

WBits ValidateProofBits(const uint8_t* plotId, uint8_t k, const uint8_t* challenge, const uint8_t* proof,
                        uint16_t length) {
  CheckSupportedK(k);
  if (k == 0) return WBits();  // no x values to check
  // The proof read as 8 × length bits must hold exactly 64 k-bit values.
  if (uint32_t{length} * 8 != kProofValues * k) return WBits();

  uint64_t xs[kProofValues];
  for (uint32_t i = 0; i < kProofValues; ++i) xs[i] = DecodeBitsBE({proof, length}, i * k, k);

  uint64_t f7 = 0;
  if (g_haveOrdered && g_ordered.k == k && std::equal(xs, xs + kProofValues, g_ordered.xs) &&
      std::equal(plotId, plotId + kPlotIdSize, g_ordered.plotId)) {
    if (!g_ordered.pairsMatch) return WBits();
    f7 = g_ordered.f7;
  } else {
    F1Evaluator f1(k, plotId);
    uint64_t ys[kProofValues];
    Metadata metadata[kProofValues];
    for (uint32_t i = 0; i < kProofValues; ++i) {
      metadata[i] = Metadata::FromX(xs[i], k);
      ys[i] = f1.ComputeF1(xs[i]);
    }

    // Pairs are taken in proof order: entry 2j is always the left one. Each
    // table writes its results over the front of the lists.
    uint32_t count = kProofValues;
    for (uint8_t table = 2; table <= 7; ++table, count /= 2) {
      const FxEvaluator fx(k, table);
      for (uint32_t j = 0; 2 * j < count; ++j) {
        if (!IsMatch(ys[2 * j], ys[2 * j + 1])) return WBits();
        ys[j] = fx.Evaluate(ys[2 * j], metadata[2 * j], metadata[2 * j + 1], &metadata[j]);
      }
    }
    f7 = ys[0];
  }

  // f7's first k bits are the challenge's.
  if (f7 >> kYExtraBits != DecodeBE64(challenge) >> (64 - k)) return WBits();

  const uint16_t qualityIndex = static_cast<uint16_t>((challenge[31] % 32) * 2);
  return QualityFromValues(k, xs, qualityIndex, challenge);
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
