/*
 * Checks QualityHash against a separate bit-by-bit build of its SHA-256 input, for k from 0 to
 * 100, including values wider than k and widths above 64. Each case hashes the hand-built message
 * with the library's SHA256 and compares all 32 bytes with what QualityHash writes.
 */
#include "prover/verify.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <vector>

namespace kestrane::prover {
namespace {

// challenge || first || second, each value as its low k bits (zeros above
// bit 63), most significant bit first, the last byte padded with zeros.
std::vector<uint8_t> QualityMessage(const std::array<uint8_t, 32>& challenge, uint64_t first, uint64_t second,
                                    uint32_t k) {
  std::vector<uint8_t> m(challenge.begin(), challenge.end());
  // There is room for the challenge plus 2k bits rounded up to whole bytes. For k 7 that is 14
  // bits, so 2 bytes. For k 0 it adds nothing, and the message is the challenge alone.
  m.resize(32 + (2 * k + 7) / 8);
  for (uint32_t i = 0; i < 2 * k; ++i) {
    const uint64_t v = i < k ? first : second;
    // Bit i of the packed pair is bit k-1-i%k of its value, top bit first. For k 100, places 64 to
    // 99 lie above a uint64_t and stay zero, which is the zero extension the header describes.
    const uint32_t bit = k - 1 - i % k;
    // Bit i lands in byte 32 + i/8 under mask 0x80 >> (i%8). For example, i 9 sets 0x40 in byte
    // 33.
    if (bit < 64 && ((v >> bit) & 1) != 0) m[32 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return m;
}

TEST(QualityHash, PacksTheLowKBitsOfBothValues) {
  std::array<uint8_t, 32> challenge;
  for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(0xa5 ^ (i * 29));
  struct Case {
    uint32_t k;
    uint64_t first, second;
  };
  // The cases cover both of QualityHash's paths: k up to 64 packs through a 128-bit integer, while
  // 65 and 100 go through the bit vector. The k 20 case with an all-ones first value checks the
  // cut to k bits.
  const Case cases[] = {
      {0, 5, 7},
      {1, 1, 0},
      {7, 0x55, 0x2a},
      {20, 0xfffff, 0x12345},
      {20, ~uint64_t{0}, 0xabcdef01},  // wider than k: cut to k bits
      {32, 0x89abcdef, 0x01234567},
      {50, 0x3ffffffffffff, 0x1234567890abc},
      {63, 0x7fffffffffffffff, 0x123456789abcdef0},
      {64, ~uint64_t{0}, 0x8000000000000001},
      {65, 0xfedcba9876543210, 1},
      {100, ~uint64_t{0}, 0x0123456789abcdef},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> message = QualityMessage(challenge, c.first, c.second, c.k);
    uint8_t want[32];
    SHA256(message.data(), message.size(), want);
    uint8_t got[32];
    QualityHash(challenge, c.first, c.second, static_cast<uint8_t>(c.k)).WriteBytes(got);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 32), std::vector<uint8_t>(want, want + 32)) << "k " << c.k;
  }
}

}  // namespace
}  // namespace kestrane::prover
