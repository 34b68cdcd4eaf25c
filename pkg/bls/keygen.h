// Private-key arithmetic of the key layer: SHA-256, HMAC-SHA-256 and HKDF
// (RFC 5869), the reduction of input bytes to a key, hardened child derivation
// over Lamport keys, and scalar sums modulo r.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>

#include "pkg/bls/g1.h"

namespace kestrane::bls {

inline constexpr size_t kSha256Bytes = 32;

void Sha256(const uint8_t* data, size_t len, uint8_t out[kSha256Bytes]);
void HmacSha256(const uint8_t* key, size_t key_len, const uint8_t* data, size_t len,
                uint8_t out[kSha256Bytes]);
void HkdfExtract(const uint8_t* salt, size_t salt_len, const uint8_t* ikm, size_t ikm_len,
                 uint8_t prk[kSha256Bytes]);
// out_len at most 255 * 32.
void HkdfExpand(const uint8_t prk[kSha256Bytes], const uint8_t* info, size_t info_len,
                uint8_t* out, size_t out_len);

// Key generation step in its early form: HKDF-Extract with the plain salt
// "BLS-SIG-KEYGEN-SALT-" over ikm || 0x00, 48 bytes of HKDF-Expand with info
// 0x00 0x30, reduced modulo r. One pass; a result of 0 is kept.
void ReduceToKey(const uint8_t* ikm, size_t ikm_len, uint8_t out[kScalarBytes]);

// Hardened child of a 32-byte parent key.
void DeriveChildKey(const uint8_t parent[kScalarBytes], uint32_t index, uint8_t out[kScalarBytes]);

// True when the 32-byte big-endian value is greater than r (r itself is not).
bool ScalarAboveOrder(const uint8_t scalar[kScalarBytes]);

// (a + b) mod r, written as 32 bytes.
void ScalarAddModOrder(const uint8_t a[kScalarBytes], const uint8_t b[kScalarBytes],
                       uint8_t out[kScalarBytes]);

}  // namespace kestrane::bls

// The object behind a PrivateKeyT handle of the flat layer: the scalar as 32
// bytes big-endian, wiped when the object goes.
struct BlsPrivateKey {
  uint8_t bytes[kestrane::bls::kScalarBytes] = {};
  BlsPrivateKey() = default;
  BlsPrivateKey(const BlsPrivateKey&) = delete;
  BlsPrivateKey& operator=(const BlsPrivateKey&) = delete;
  ~BlsPrivateKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
};
