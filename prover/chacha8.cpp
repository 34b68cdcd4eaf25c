/*
 * Produces ChaCha keystream with 8 rounds from a 16-word state. SetKey writes the four constant
 * words and the eight key words and zeroes words 12-15. SetNonce then overwrites words 14-15, so
 * it must come after SetKey. Keystream leaves the state unchanged: for each block it works on a
 * copy with the block number in words 12-13.
 */
#include "prover/chacha8.h"

#include <bit>
#include <cstring>

#include "prover/coding.h"

namespace kestrane::prover {

namespace {

// Called only with 16, 12, 8 and 7; n must stay within 1..31, because a shift by 32 is undefined.
constexpr uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline void QuarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b;
  d = Rotl(d ^ a, 16);
  c += d;
  b = Rotl(b ^ c, 12);
  a += b;
  d = Rotl(d ^ a, 8);
  c += d;
  b = Rotl(b ^ c, 7);
}

}  // namespace

void ChaCha8::SetKey(const uint8_t key[32]) {
  // "expand 32-byte k"
  state[0] = 0x61707865;
  state[1] = 0x3320646e;
  state[2] = 0x79622d32;
  state[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) state[4 + i] = DecodeLE32(key + 4 * i);
  // These zeroes also clear any earlier nonce.
  state[12] = state[13] = state[14] = state[15] = 0;
}

void ChaCha8::SetNonce(const uint8_t nonce[8]) {
  state[14] = DecodeLE32(nonce);
  state[15] = DecodeLE32(nonce + 4);
}

void ChaCha8::Keystream(uint64_t block, uint32_t numBlocks, uint8_t* out) const {
  for (uint32_t n = 0; n < numBlocks; ++n, ++block, out += kBlockBytes) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = state[i];
    // The counter comes from the block position, low word first, so block 2^32 gives words 12-13
    // of 0 and 1.
    x[12] = static_cast<uint32_t>(block);
    x[13] = static_cast<uint32_t>(block >> 32);
    // Each pass is a column round followed by a diagonal round, so four passes make the 8 rounds.
    for (int round = 0; round < 8; round += 2) {
      QuarterRound(x[0], x[4], x[8], x[12]);
      QuarterRound(x[1], x[5], x[9], x[13]);
      QuarterRound(x[2], x[6], x[10], x[14]);
      QuarterRound(x[3], x[7], x[11], x[15]);
      QuarterRound(x[0], x[5], x[10], x[15]);
      QuarterRound(x[1], x[6], x[11], x[12]);
      QuarterRound(x[2], x[7], x[8], x[13]);
      QuarterRound(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) x[i] += state[i];
    // State words 12-13 stay zero, so these add back the counter the block started from.
    x[12] += static_cast<uint32_t>(block);
    x[13] += static_cast<uint32_t>(block >> 32);
    // The block is its words in little-endian order: on such a machine, one copy.
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, x, kBlockBytes);
    } else {
      for (int i = 0; i < 16; ++i) EncodeLE32(out + 4 * i, x[i]);
    }
  }
}

}  // namespace kestrane::prover
