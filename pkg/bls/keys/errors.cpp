/*
 * Defines the error values of the key layer, each a namespace-scope constant built once from its
 * message by Error::New during static initialization.
 */
#include "pkg/bls/keys/keys.h"

namespace kestrane::bls {

const Error ErrSeedTooShort = Error::New("seed size must be at least 32 bytes");
// Returned by checkPrivateKeyData for any length other than 32.
const Error ErrPrivateKeySize = Error::New("private keys must be 32 bytes");
const Error ErrInvalidKey = Error::New("invalid key");
const Error ErrInvalidSignature = Error::New("invalid signature");
const Error ErrVerification = Error::New("crypto/bls: verification error");
// checkPublicKeyData and checkSignatureData return the G1 and G2 values below.
const Error ErrG1Size = Error::New("g1 data must be 48 bytes");
const Error ErrG1InfinityCanonical = Error::New("g1 infinity element must be canonical");
const Error ErrG1NonInfinityPrefix = Error::New("g1 non-infinity element must start with 0b10");
const Error ErrG2Size = Error::New("g2 data must be 96 bytes");
const Error ErrG2Byte48 = Error::New("g2 element must always have 48th byte start with 0b000");
const Error ErrG2InfinityCanonical = Error::New("g2 infinity element must be canonical");
const Error ErrG2NonInfinityPrefix = Error::New("g2 non-inf element must have 0th byte start with 0b10");
const Error ErrNotSupport = Error::New("not support");
const Error ErrDecryption = Error::New("crypto/bls: decryption error");

}  // namespace kestrane::bls
