/*
 * Keeps private key bytes and reaches the flat layer only through scoped handles: each method
 * parses the bytes into a key handle, calls the flat layer and copies the result back out as
 * bytes. Key bytes are overwritten with OPENSSL_cleanse before they are replaced or freed.
 */
#include <openssl/crypto.h>

#include "pkg/bls/keys/handles.h"
#include "pkg/bls/keys/keys.h"

namespace kestrane::bls {
namespace {

void Wipe(Bytes& b) {
  // OPENSSL_cleanse is used so the zeroing is not dropped as a dead store ahead of the free.
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
}

// The 32-byte encoding of a key handle.
Bytes KeyBytes(PrivateKeyT key) {
  Bytes out(32);
  const int64_t n = key_bytes(key, out.data(), out.size());
  // A zero or negative count from key_bytes leaves an empty vector, which the other methods treat
  // as no key.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace

PrivateKey& PrivateKey::operator=(const PrivateKey& other) {
  if (this != &other) {
    // Wiped before the copy, since the copy may reallocate and leave the old bytes in freed
    // storage.
    Wipe(data_);
    data_ = other.data_;
  }
  return *this;
}

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  if (this != &other) {
    Wipe(data_);
    data_ = std::move(other.data_);
  }
  return *this;
}

PrivateKey::~PrivateKey() { Wipe(data_); }

Result<PrivateKey> GenerateKeyFromSeed(std::span<const uint8_t> seed) {
  if (seed.size() < 32) return std::unexpected(ErrSeedTooShort);
  KeyHandle key(key_gen(seed.data(), seed.size()));
  return PrivateKey(KeyBytes(key.get()));
}

PublicKey PrivateKey::Public() const {
  KeyHandle key(key_from_bytes(data_.data(), data_.size()));
  if (!key) return PublicKey();
  G1Handle point(key_g1(key.get()));
  Bytes out(48);
  const int64_t n = g1_bytes(point.get(), out.data(), out.size());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return PublicKey(std::move(out));
}

PrivateKey PrivateKey::DeriveChild(const std::vector<uint32_t>& indices) const {
  if (indices.empty()) return PrivateKey(data_);
  KeyHandle current(key_from_bytes(data_.data(), data_.size()));
  if (!current) return PrivateKey();
  for (uint32_t index : indices) {
    KeyHandle child(key_derive_child(current.get(), index));
    // The assignment destroys the parent handle, so only one key handle is alive between steps.
    current = std::move(child);  // releases the parent
    if (!current) return PrivateKey();
  }
  return PrivateKey(KeyBytes(current.get()));
}

Error PrivateKey::UnmarshalBinary(std::span<const uint8_t> data) {
  if (Error err = checkPrivateKeyData(data)) return err;
  KeyHandle key(key_from_bytes(data.data(), data.size()));
  if (!key) return ErrInvalidKey;
  // Only the fact that the bytes parse is needed, so the handle is released at once.
  key.reset();
  Wipe(data_);
  data_.assign(data.begin(), data.end());
  return Error();
}

}  // namespace kestrane::bls
