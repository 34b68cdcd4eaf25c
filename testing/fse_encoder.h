// Test-only FSE encoder: the exact inverse of prover/fse.h's block decoder
// over the same decoding table, for writing entropy-coded parks in tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrane::testing {

// Encodes symbols (at least 2) into one FSE block that decodes back to exactly
// these symbols with a table built from counts at tableLog. Throws
// std::invalid_argument for fewer than 2 symbols, a symbol whose count is 0 or
// missing, or counts the table builder refuses.
std::vector<uint8_t> FseEncode(std::span<const uint8_t> symbols, std::span<const int16_t> counts,
                               unsigned tableLog);

// Park deltas with the normalized counts of R at table log 14, as
// DecodeDeltasAns reads them.
std::vector<uint8_t> EncodeDeltasAns(std::span<const uint8_t> deltas, double r);

}  // namespace kestrane::testing
