// Proof verification and the quality string of a proof.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "prover/bits.h"

namespace kestrane::prover {

// x values in a full proof.
constexpr uint32_t kProofValues = 64;
constexpr size_t kChallengeBytes = 32;

// SHA-256 of challenge || first || second, the two values k bits each
// (wider values cut to their low k bits), big-endian, zero-padded to whole bytes.
BitsGeneric<WordVector> QualityHash(std::span<const uint8_t, kChallengeBytes> challenge, uint64_t first,
                                    uint64_t second, uint8_t k);

// The 256-bit quality of a valid proof (64·k bits in proof order), or an empty
// string when the proof does not verify for this plot id, k and challenge.
BitsGeneric<WordVector> ValidateProofBits(const uint8_t* plotId, uint8_t k, const uint8_t* challenge,
                                          const uint8_t* proof, uint16_t length);

// What ordering a proof leaves for checking it: ordering evaluates, pair by
// pair in proof order, every f that the check would, so the check of the
// proof just ordered on the same thread takes the matches and f7 from here.
struct OrderedProof {
  uint8_t k = 0;
  uint8_t plotId[32] = {};
  uint64_t xs[kProofValues] = {};  // proof order
  bool pairsMatch = false;         // every pair passes the matching rule
  uint64_t f7 = 0;
};

// Keeps the proof for the calling thread's next check.
void RememberOrderedProof(const OrderedProof& proof);

// SHA-256 of challenge || x_q || x_(q+1) after turning the proof back into plot order.
BitsGeneric<WordVector> QualityFromProof(uint8_t k, const BitsGeneric<WordVector>& proof, uint16_t qualityIndex,
                                         const uint8_t* challenge);

}  // namespace kestrane::prover
