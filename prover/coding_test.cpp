#include "prover/coding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestrane::prover {
namespace {

// Bit by bit, most significant first: the model the reader must match.
uint64_t ModelBits(const std::vector<uint8_t>& bytes, uint64_t start, uint32_t width) {
  uint64_t v = 0;
  for (uint64_t b = start; b < start + width; ++b) v = (v << 1) | ((bytes[b / 8] >> (7 - b % 8)) & 1);
  return v;
}

TEST(DecodeBitsBE, MatchesTheBitModelOnBothPaths) {
  std::vector<uint8_t> bytes(24);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x9d * (i + 1) ^ (i << 5));
  const uint64_t total = 8 * bytes.size();
  // Offsets near the end take the byte-wise path (no 8 bytes left for one
  // load), and unaligned 58- to 64-bit values need a ninth byte.
  for (uint32_t width : {0u, 1u, 7u, 8u, 29u, 57u, 58u, 63u, 64u}) {
    for (uint64_t start = 0; start + width <= total; ++start) {
      ASSERT_EQ(DecodeBitsBE(bytes, start, width), ModelBits(bytes, start, width))
          << "width " << width << " start " << start;
    }
  }
}

TEST(DecodeBitsBE, ReadsNothingPastTheRange) {
  // The last value of a span that ends exactly where the value does.
  const std::vector<uint8_t> bytes = {0xff, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_EQ(DecodeBitsBE(std::span(bytes).subspan(1), 0, 64), 0x0123456789abcdefULL);
  EXPECT_EQ(DecodeBitsBE(bytes, 4, 64), 0xf0123456789abcdeULL);
  EXPECT_EQ(DecodeBitsBE(std::span(bytes).first(2), 12, 4), 0x1u);
}

}  // namespace
}  // namespace kestrane::prover
