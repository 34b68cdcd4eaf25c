// The ChaCha stream cipher with 8 rounds, in the layout with a 64-bit block
// counter (words 12-13, low word first) and a 64-bit nonce (words 14-15).
// f1 of the plot format reads its keystream.
#pragma once

#include <cstdint>

namespace kestrane::prover {

class ChaCha8 {
 public:
  static constexpr uint32_t kBlockBytes = 64;

  ChaCha8() = default;

  // 256-bit key; the nonce is zero until SetNonce.
  void SetKey(const uint8_t key[32]);
  void SetNonce(const uint8_t nonce[8]);

  // Writes numBlocks whole 64-byte keystream blocks, starting at block
  // position `block` (the counter wraps at 2^64).
  void Keystream(uint64_t block, uint32_t numBlocks, uint8_t* out) const;

 private:
  uint32_t state[16] = {};
};

}  // namespace kestrane::prover
