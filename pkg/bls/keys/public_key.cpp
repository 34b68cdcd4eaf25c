/*
 * Public key operations: each one parses the stored 48 bytes into a G1 handle, works on the handle
 * and lets every handle free itself on return.
 */
#include <openssl/sha.h>

#include "pkg/bls/keys/handles.h"
#include "pkg/bls/keys/keys.h"

namespace kestrane::bls {

Error PublicKey::UnmarshalBinary(std::span<const uint8_t> data) {
  if (Error err = checkPublicKeyData(data)) return err;
  G1Handle point(g1_from_bytes(data.data(), data.size()));
  // The key keeps its old bytes when the format check passes but the parser refuses, as for a
  // point outside the subgroup.
  if (!point) return ErrInvalidKey;
  point.reset();
  data_.assign(data.begin(), data.end());
  return Error();
}

PublicKey PublicKey::Add(const PublicKey& other) const {
  G1Handle a(g1_from_bytes(data_.data(), data_.size()));
  G1Handle b(g1_from_bytes(other.data_.data(), other.data_.size()));
  if (!a || !b) return PublicKey();
  G1Handle sum(g1_add2(a.get(), b.get()));
  Bytes out(48);
  const int64_t n = g1_bytes(sum.get(), out.data(), out.size());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return PublicKey(std::move(out));
}

uint32_t PublicKey::GetFingerprint() const {
  if (data_.empty()) return 0;
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(data_.data(), data_.size(), digest);
  // Packs digest bytes 0 to 3 big-endian: a digest starting 01 02 03 04 gives 0x01020304.
  return (uint32_t{digest[0]} << 24) | (uint32_t{digest[1]} << 16) | (uint32_t{digest[2]} << 8) |
         uint32_t{digest[3]};
}

}  // namespace kestrane::bls
