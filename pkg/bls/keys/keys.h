// BLS12-381 key values that hold nothing but their byte encodings. Every
// operation turns the bytes into flat-layer handles, works on those and
// releases every handle before it returns.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pkg/errors/errors.h"

namespace kestrane::bls {

// Fixed error values, compared by identity.
extern const Error ErrSeedTooShort;         // "seed size must be at least 32 bytes"
extern const Error ErrPrivateKeySize;       // "private keys must be 32 bytes"
extern const Error ErrInvalidKey;           // "invalid key"
extern const Error ErrInvalidSignature;     // "invalid signature"
extern const Error ErrVerification;         // "crypto/bls: verification error"
extern const Error ErrG1Size;               // "g1 data must be 48 bytes"
extern const Error ErrG1InfinityCanonical;  // "g1 infinity element must be canonical"
extern const Error ErrG1NonInfinityPrefix;  // "g1 non-infinity element must start with 0b10"
extern const Error ErrG2Size;               // "g2 data must be 96 bytes"
extern const Error ErrG2Byte48;             // "g2 element must always have 48th byte start with 0b000"
extern const Error ErrG2InfinityCanonical;  // "g2 infinity element must be canonical"
extern const Error ErrG2NonInfinityPrefix;  // "g2 non-inf element must have 0th byte start with 0b10"
extern const Error ErrNotSupport;           // "not support"
extern const Error ErrDecryption;           // "crypto/bls: decryption error"

using Bytes = std::vector<uint8_t>;

class PublicKey {
 public:
  PublicKey() = default;
  explicit PublicKey(Bytes data) : data_(std::move(data)) {}

  const Bytes& Data() const { return data_; }

  // On success the key holds the bytes; on failure it is left as it was.
  Error UnmarshalBinary(std::span<const uint8_t> data);
  Result<Bytes> MarshalBinary() const { return data_; }

  // No error when signature is a valid augmented-scheme signature of message.
  Error Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature) const;
  // The sum of the two points; an empty key when either key is empty or refused.
  PublicKey Add(const PublicKey& other) const;
  // First four bytes of SHA-256 of the encoding, big-endian; 0 for an empty key.
  uint32_t GetFingerprint() const;

 private:
  Bytes data_;
};

class PrivateKey {
 public:
  PrivateKey() = default;
  explicit PrivateKey(Bytes data) : data_(std::move(data)) {}
  PrivateKey(const PrivateKey&) = default;
  PrivateKey(PrivateKey&&) noexcept = default;
  PrivateKey& operator=(const PrivateKey& other);
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  ~PrivateKey();  // wipes the key bytes

  const Bytes& Data() const { return data_; }

  // The public key; an empty key for an empty private key.
  PublicKey Public() const;
  // Hardened derivation along the indices, in order; no index gives a copy.
  PrivateKey DeriveChild(const std::vector<uint32_t>& indices) const;

  Error UnmarshalBinary(std::span<const uint8_t> data);
  Result<Bytes> MarshalBinary() const { return data_; }

 private:
  Bytes data_;
};

Result<PrivateKey> GenerateKeyFromSeed(std::span<const uint8_t> seed);

Error checkPrivateKeyData(std::span<const uint8_t> data);
Error checkPublicKeyData(std::span<const uint8_t> data);
Error checkSignatureData(std::span<const uint8_t> data);

}  // namespace kestrane::bls
