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

// SHA-256 of challenge || x_q || x_(q+1) after turning the proof back into plot order.
BitsGeneric<WordVector> QualityFromProof(uint8_t k, const BitsGeneric<WordVector>& proof, uint16_t qualityIndex,
                                         const uint8_t* challenge);

}  // namespace kestrane::prover
