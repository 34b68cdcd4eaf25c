// Fixed-width big- and little-endian readers and writers: every multi-byte
// field of a plot file is decoded through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrane::prover {

inline uint16_t DecodeBE16(const uint8_t* p) { return static_cast<uint16_t>((uint16_t{p[0]} << 8) | p[1]); }
inline uint32_t DecodeBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t DecodeBE64(const uint8_t* p) {
  return (uint64_t{DecodeBE32(p)} << 32) | DecodeBE32(p + 4);
}
inline uint16_t DecodeLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (uint16_t{p[1]} << 8)); }
inline uint32_t DecodeLE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t DecodeLE64(const uint8_t* p) { return uint64_t{DecodeLE32(p)} | (uint64_t{DecodeLE32(p + 4)} << 32); }

inline void EncodeBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void EncodeBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void EncodeBE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}
inline void EncodeLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void EncodeLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void EncodeLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bytes needed for n bits.
constexpr uint64_t ByteAlign(uint64_t bits) { return (bits + 7) / 8; }

// The width-bit value at bit offset start of a big-endian bit string (most
// significant bit of bytes[0] first). Precondition: width <= 64 and
// start + width <= 8 * bytes.size(); nothing past that range is read.
inline uint64_t DecodeBitsBE(std::span<const uint8_t> bytes, uint64_t start, uint32_t width) {
  if (width == 0) return 0;
  const uint64_t first = start / 8;
  const uint32_t skip = static_cast<uint32_t>(start % 8);
  // One 8-byte load when the value and its whole window lie inside the bytes.
  if (skip + width <= 64 && first + 8 <= bytes.size()) {
    return (DecodeBE64(bytes.data() + first) << skip) >> (64 - width);
  }
  const uint64_t end = ByteAlign(start + width);
  unsigned __int128 window = 0;
  for (uint64_t i = first; i < end; ++i) window = (window << 8) | bytes[i];
  const uint64_t value = static_cast<uint64_t>(window >> (8 * end - start - width));
  return width == 64 ? value : value & ((uint64_t{1} << width) - 1);
}

}  // namespace kestrane::prover
