// Required iterations of a quality at a difficulty.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kestrane::plots {

// floor(difficulty * 2^67 * H / (2^256 * (2k+1) * 2^(k-1))) mod 2^64, where H is
// SHA-256(quality || spHash) read big-endian; 0 becomes 1.
uint64_t CalculateIterationsQuality(const std::vector<uint8_t>& quality, int32_t k, uint64_t difficulty,
                                    const std::vector<uint8_t>& spHash);

// The same from H directly (32 bytes, big-endian).
uint64_t CalculateIterationsFromHash(const std::array<uint8_t, 32>& h, int32_t k, uint64_t difficulty);

}  // namespace kestrane::plots
