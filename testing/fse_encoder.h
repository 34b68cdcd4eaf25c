// Test-only FSE encoder: the exact inverse of prover/fse.h's block decoder
// over the same decoding table, for writing entropy-coded parks in tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "prover/fse.h"

namespace kestrane::testkit {

// Encodes blocks for the decoding table built from one count list.
class FseEncoder {
 public:
  // Throws std::invalid_argument when the table builder refuses the counts.
  FseEncoder(std::span<const int16_t> counts, unsigned tableLog);

  // One block that decodes back to exactly these symbols (at least 2, each
  // with a non-zero count); throws std::invalid_argument otherwise.
  std::vector<uint8_t> Encode(std::span<const uint8_t> symbols) const;

 private:
  uint32_t StateFor(uint8_t symbol, uint32_t target) const;

  unsigned tableLog_;
  prover::fse::DecodingTable table_;
  // Per symbol its states ordered by base: their ranges [base, base + 2^nbBits)
  // tile the table, so every next state is reachable from one of them.
  std::vector<std::vector<uint32_t>> statesOf_;
};

// One block with a table built from counts at tableLog (builds the table each call).
std::vector<uint8_t> FseEncode(std::span<const uint8_t> symbols, std::span<const int16_t> counts,
                               unsigned tableLog);

// Park deltas with the normalized counts of R at table log 14, as
// DecodeDeltasAns reads them. The encoder of each R is built once per process.
std::vector<uint8_t> EncodeDeltasAns(std::span<const uint8_t> deltas, double r);

}  // namespace kestrane::testkit
