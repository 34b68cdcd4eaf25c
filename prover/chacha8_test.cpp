/*
 * Checks ChaCha8 against fixed keystreams for two key and nonce pairs. Also checks that blocks are
 * addressed by both counter words, comparing one run with single blocks across the carry at 2^32.
 */
#include "prover/chacha8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/hex/hex.h"

namespace kestrane::prover {
namespace {

TEST(ChaCha8Test, KnownKeystreams) {
  struct Case {
    std::string key, nonce, stream;
  };
  const Case cases[] = {
      {std::string(64, '0'), std::string(16, '0'),
       "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e984ce172b9216f419f445367456d5619314a42a3da86b0"
       "01387bfdb80e0cfe42"},
      {"641aeaeb08036b617a42cf14e8c5d2d115f8d7cb6ea5e28b9bfaf83e038426a7", "a14a1168271d459b",
       "1721c044a8a6453522dddb3143d0be3512633ca3c79bf8ccc3594cb2c2f310f7bd544f55ce0db38123412d6c45207d5cf9af0c6c680cce"
       "1f7e43388d1b0346b7133c59fd6af4a5a568aa334ccdc38af5ace201df84d0a3ca225494ca6209345fcf30132e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ChaCha8 cipher;
    // The decoded buffers must hold at least 32 and 8 bytes, since SetKey and SetNonce read that
    // many.
    cipher.SetKey(hex::Decode(c.key).value().data());
    cipher.SetNonce(hex::Decode(c.nonce).value().data());
    const std::vector<uint8_t> want = hex::Decode(c.stream).value();
    std::vector<uint8_t> got(2 * ChaCha8::kBlockBytes);
    cipher.Keystream(0, 2, got.data());
    // Two blocks are generated, then cut to the expected length, so a case may give less than 128
    // bytes.
    got.resize(want.size());
    EXPECT_EQ(got, want);
  }
}

TEST(ChaCha8Test, BlocksAreAddressedByA64BitCounter) {
  uint8_t key[32];
  // A fixed pattern of key bytes; the nonce stays zero.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(7 * i + 1);
  ChaCha8 cipher;
  cipher.SetKey(key);
  // Whole runs equal the blocks asked for one at a time, across the point where
  // the counter's low word carries into the high word.
  const uint64_t first = 0xfffffffeULL;
  std::vector<uint8_t> run(3 * ChaCha8::kBlockBytes);
  // Blocks 2^32-2, 2^32-1 and 2^32: the third needs the low word's carry into the high word.
  cipher.Keystream(first, 3, run.data());
  for (uint64_t b = 0; b < 3; ++b) {
    std::vector<uint8_t> one(ChaCha8::kBlockBytes);
    cipher.Keystream(first + b, 1, one.data());
    // Block b of the run starts at byte 64*b.
    EXPECT_TRUE(std::equal(one.begin(), one.end(), run.begin() + static_cast<long>(b * ChaCha8::kBlockBytes))) << b;
  }
  // Block 2^32 is not block 0: the high counter word takes part.
  std::vector<uint8_t> zero(ChaCha8::kBlockBytes), high(ChaCha8::kBlockBytes);
  cipher.Keystream(0, 1, zero.data());
  cipher.Keystream(uint64_t{1} << 32, 1, high.data());
  EXPECT_NE(zero, high);
  // The run's third block is block 2^32, so it must equal the single block asked for there.
  EXPECT_TRUE(std::equal(high.begin(), high.end(), run.begin() + 2 * ChaCha8::kBlockBytes));
}

}  // namespace
}  // namespace kestrane::prover
