// The signature entries of the flat layer. Each entry catches everything at
// its boundary: a failure gives NULL, -1, or 1 from g1_verify.
#include "pkg/bls/signature.h"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "pkg/bls/flat.h"
#include "pkg/bls/g1.h"
#include "pkg/bls/hash_to_curve.h"
#include "pkg/bls/keygen.h"

namespace kestrane::bls {

// The prefix is the 48 encoded key bytes followed by the message; the message is skipped when its
// length is zero, so a null msg with length 0 is never read.
G2Point AugHash(const uint8_t pk[kPublicKeyBytes], const uint8_t* msg, size_t msg_len) {
  std::vector<uint8_t> prefixed(pk, pk + kPublicKeyBytes);
  if (msg_len != 0) prefixed.insert(prefixed.end(), msg, msg + msg_len);
  return HashToG2(prefixed.data(), prefixed.size(), kAugSchemeDst);
}

G2Point AugSign(const uint8_t sk[kScalarSize], const uint8_t pk[kPublicKeyBytes],
                const uint8_t* msg, size_t msg_len) {
  // The hash point is multiplied by the secret scalar.
  return AugHash(pk, msg, msg_len).MulSecret(sk);
}

bool AugVerify(const G1Affine& pk_point, const uint8_t pk[kPublicKeyBytes], const uint8_t* msg,
               size_t msg_len, const G2Point& sig) {
  // A key at infinity would pair to 1 with the signature at infinity for any message, so it is
  // refused before hashing.
  if (pk_point.infinity) return false;
  const G2Point h = AugHash(pk, msg, msg_len);
  // e(pk, H) = e(g1, sig)  <=>  e(pk, H) * e(-g1, sig) = 1
  return PairingProductIsOne(pk_point, h.ToAffine(), G1Affine::Generator().Negate(),
                             sig.ToAffine());
}

}  // namespace kestrane::bls

using kestrane::bls::G1Affine;
using kestrane::bls::G1Point;
using kestrane::bls::G2Point;
using kestrane::bls::kG1Bytes;
using kestrane::bls::kG2Bytes;

namespace {

// Heap-allocates the handle object; the caller owns it and frees it with g2_destroy.
G2ElementT NewG2(const G2Point& point) { return new BlsG2Element{point}; }

// A G1 point of the flat layer as the pairing takes it; infinity stays infinity.
std::optional<G1Affine> ToPairingInput(const G1Point& point) {
  G1Affine a;
  uint8_t x[kestrane::bls::kFpBytes];
  uint8_t y[kestrane::bls::kFpBytes];
  // When ToAffine returns false, a keeps its default infinity = true, which AugVerify then
  // refuses.
  if (!point.ToAffine(x, y)) return a;
  // A coordinate that Fp::FromBytes does not accept gives nullopt, which g1_verify reports as
  // failure.
  if (!kestrane::bls::Fp::FromBytes(x, &a.x) || !kestrane::bls::Fp::FromBytes(y, &a.y)) {
    return std::nullopt;
  }
  a.infinity = false;
  return a;
}

}  // namespace

extern "C" {

G2ElementT key_g2(PrivateKeyT key) {
  if (key == nullptr) return nullptr;
  try {
    return NewG2(G2Point::Generator().MulSecret(key->bytes));
  } catch (...) {
    return nullptr;
  }
}

G2ElementT key_sign(PrivateKeyT key, const uint8_t* msg, uint64_t msg_len, G1ElementT pk) {
  // A null msg is allowed only with length 0, as the empty message.
  if (key == nullptr || (msg == nullptr && msg_len != 0)) return nullptr;
  try {
    uint8_t prefix[kG1Bytes];
    // With no pk the prefix is the signer's own public key, the generator times the secret scalar;
    // a given pk is not compared with the signer, so a mismatched one gives a signature that
    // neither key verifies.
    if (pk != nullptr) {
      pk->point.ToBytes(prefix);
    } else {
      G1Point::MulGenerator(key->bytes, kestrane::bls::kScalarBytes).ToBytes(prefix);
    }
    return NewG2(kestrane::bls::AugSign(key->bytes, prefix, msg, msg_len));
  } catch (...) {
    return nullptr;
  }
}

int g1_verify(G1ElementT pk, const uint8_t* msg, uint64_t msg_len, G2ElementT sig) {
  // 0 means a valid signature; every refusal and every exception give 1.
  if (pk == nullptr || sig == nullptr || (msg == nullptr && msg_len != 0)) return 1;
  try {
    std::optional<G1Affine> point = ToPairingInput(pk->point);
    if (!point) return 1;
    uint8_t prefix[kG1Bytes];
    // The prefix is encoded from the parsed point, the same way key_sign encodes its prefix.
    pk->point.ToBytes(prefix);
    return kestrane::bls::AugVerify(*point, prefix, msg, msg_len, sig->point) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

G2ElementT g2_from_bytes(const uint8_t* data, uint64_t len) {
  // The length must be exactly kG2Bytes (96); shorter or longer buffers are refused before
  // parsing.
  if (data == nullptr || len != kG2Bytes) return nullptr;
  try {
    std::optional<G2Point> point = G2Point::FromBytes(data);
    if (!point) return nullptr;
    return NewG2(*point);
  } catch (...) {
    return nullptr;
  }
}

// delete on nullptr does nothing, so destroying a null handle is allowed.
void g2_destroy(G2ElementT p) { delete p; }

int64_t g2_bytes(G2ElementT p, uint8_t* out, uint64_t out_len) {
  if (p == nullptr || out == nullptr || out_len < kG2Bytes) return -1;
  try {
    uint8_t buf[kG2Bytes];
    // Encoded into a local buffer first, so out is written only after encoding has finished, and
    // only its first 96 bytes.
    p->point.ToBytes(buf);
    std::memcpy(out, buf, kG2Bytes);
    return kG2Bytes;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
