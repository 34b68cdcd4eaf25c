// The augmented BLS signature scheme over G2: the message is prefixed with the
// signer's 48-byte compressed public key and hashed to G2 under the suite id
// below; a signature is that point times the private scalar, and verification
// checks e(pk, H(pk || msg)) = e(g1, sig).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/bls/g2.h"
#include "pkg/bls/pairing.h"

namespace kestrane::bls {

inline constexpr std::string_view kAugSchemeDst = "BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_AUG_";
inline constexpr size_t kPublicKeyBytes = 48;

// H(pk || msg) under the augmented suite id.
G2Point AugHash(const uint8_t pk[kPublicKeyBytes], const uint8_t* msg, size_t msg_len);

// [sk] H(pk || msg), by the constant-time ladder.
G2Point AugSign(const uint8_t sk[kScalarSize], const uint8_t pk[kPublicKeyBytes],
                const uint8_t* msg, size_t msg_len);

// pk_point is the public key as a point of G1 and pk its encoding. A public
// key at infinity is refused, as the scheme's key validation asks.
bool AugVerify(const G1Affine& pk_point, const uint8_t pk[kPublicKeyBytes], const uint8_t* msg,
               size_t msg_len, const G2Point& sig);

}  // namespace kestrane::bls

// The object behind a G2ElementT handle of the flat layer.
struct BlsG2Element {
  kestrane::bls::G2Point point;
};
