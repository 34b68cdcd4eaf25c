// Signature verification of a public key over the flat layer.
#include "pkg/bls/keys/handles.h"
#include "pkg/bls/keys/keys.h"

namespace kestrane::bls {

Error PublicKey::Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature) const {
  // The key's own bytes go straight to the parser: a key that holds none is refused.
  G1Handle key(g1_from_bytes(data_.data(), data_.size()));
  if (!key) return ErrInvalidKey;
  if (Error err = checkSignatureData(signature)) return err;
  G2Handle sig(g2_from_bytes(signature.data(), signature.size()));
  if (!sig) return ErrInvalidSignature;
  if (g1_verify(key.get(), message.data(), message.size(), sig.get()) != 0) {
    return ErrVerification;
  }
  return Error();
}

}  // namespace kestrane::bls
