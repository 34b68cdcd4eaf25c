// Lowercase hexadecimal text: two digits a byte, no prefix, no separators.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrane::hex {

inline std::string Encode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace kestrane::hex
