// Byte-level checks of the key and point encodings, before the flat layer sees them.
#include <algorithm>

#include "pkg/bls/keys/keys.h"

namespace kestrane::bls {
namespace {

// Also true for an empty span.
bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

Error checkPrivateKeyData(std::span<const uint8_t> data) {
  // Only the length is checked, so any 32 bytes pass, all zeros included.
  if (data.size() != 32) return ErrPrivateKeySize;
  return Error();
}

Error checkPublicKeyData(std::span<const uint8_t> data) {
  if (data.size() != 48) return ErrG1Size;
  const uint8_t first = data[0];
  // Top bits 11 mark infinity, which must be exactly 0xC0 followed by zeros; 0xE0, with the sign
  // bit set, is refused.
  if ((first & 0xC0) == 0xC0) {
    if (first != 0xC0 || !AllZero(data.subspan(1))) return ErrG1InfinityCanonical;
    return Error();
  }
  // Top bits 10 mark a compressed finite point; its sign bit and later bytes are not examined
  // here.
  if ((first & 0xC0) == 0x80) return Error();
  return ErrG1NonInfinityPrefix;
}

Error checkSignatureData(std::span<const uint8_t> data) {
  if (data.size() != 96) return ErrG2Size;
  // Any value from 0x20 up has one of the top three bits set.
  if (data[48] >= 0x20) return ErrG2Byte48;
  const uint8_t first = data[0];
  if ((first & 0xC0) == 0xC0) {
    if (first != 0xC0 || !AllZero(data.subspan(1))) return ErrG2InfinityCanonical;
    return Error();
  }
  if ((first & 0xC0) == 0x80) return Error();
  return ErrG2NonInfinityPrefix;
}

}  // namespace kestrane::bls
