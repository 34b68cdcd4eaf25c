/*
 * Derives private scalars. Thin wrappers throw BlsError when OpenSSL's SHA-256 or HMAC fails, and
 * HKDF is built from HMAC. ReduceToKey turns input bytes into a scalar modulo the group order
 * through HKDF and OpenSSL big numbers. DeriveChildKey builds Lamport-style public key digests
 * from the parent and its complement and feeds their hash to ReduceToKey. Intermediate byte
 * buffers of key material are paired with Wipe guards that cleanse them on scope exit, including
 * when an exception is thrown.
 */
#include "pkg/bls/keygen.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrane::bls {
namespace {

constexpr char kKeygenSalt[] = "BLS-SIG-KEYGEN-SALT-";  // 20 bytes, used unhashed
constexpr size_t kLamportChunks = 255;

// Wipes a buffer of key material when it goes out of scope.
struct Wipe {
  // Wipe only borrows the pointer; it must be declared after its buffer so that it is destroyed,
  // and wipes, before the buffer goes.
  void* data;
  size_t len;
  ~Wipe() { OPENSSL_cleanse(data, len); }
};

}  // namespace

void Sha256(const uint8_t* data, size_t len, uint8_t out[kSha256Bytes]) {
  if (SHA256(data, len, out) == nullptr) throw BlsError("SHA256");
}

void HmacSha256(const uint8_t* key, size_t key_len, const uint8_t* data, size_t len,
                uint8_t out[kSha256Bytes]) {
  static const uint8_t kEmpty[1] = {0};
  unsigned int out_len = 0;
  // HMAC refuses a null key pointer even for length 0.
  if (HMAC(EVP_sha256(), key_len != 0 ? key : kEmpty, static_cast<int>(key_len),
           len != 0 ? data : kEmpty, len, out, &out_len) == nullptr ||
      out_len != kSha256Bytes) {
    throw BlsError("HMAC");
  }
}

void HkdfExtract(const uint8_t* salt, size_t salt_len, const uint8_t* ikm, size_t ikm_len,
                 uint8_t prk[kSha256Bytes]) {
  HmacSha256(salt, salt_len, ikm, ikm_len, prk);
}

void HkdfExpand(const uint8_t prk[kSha256Bytes], const uint8_t* info, size_t info_len,
                uint8_t* out, size_t out_len) {
  if (out_len > 255 * kSha256Bytes) throw BlsError("HKDF-Expand length");
  // Room for T(i-1), info and the counter byte; on the first round T(0) is empty, so only info ||
  // 0x01 is hashed.
  std::vector<uint8_t> block(kSha256Bytes + info_len + 1);
  Wipe wipe_block{block.data(), block.size()};
  uint8_t t[kSha256Bytes];
  Wipe wipe_t{t, sizeof t};
  size_t t_len = 0;  // T(0) is empty
  size_t done = 0;
  // With out_len at most 255 * 32, i runs from 1 to at most 255, so the byte counter never wraps;
  // for out_len 48, T(1) supplies 32 bytes and T(2) the last 16.
  for (uint8_t i = 1; done < out_len; ++i) {
    // T(i) = HMAC(PRK, T(i-1) || info || i)
    std::memcpy(block.data(), t, t_len);
    if (info_len != 0) std::memcpy(block.data() + t_len, info, info_len);
    block[t_len + info_len] = i;
    HmacSha256(prk, kSha256Bytes, block.data(), t_len + info_len + 1, t);
    t_len = kSha256Bytes;
    const size_t n = std::min(kSha256Bytes, out_len - done);
    std::memcpy(out + done, t, n);
    done += n;
  }
}

void ReduceToKey(const uint8_t* ikm, size_t ikm_len, uint8_t out[kScalarBytes]) {
  // A zero byte is appended to ikm; for empty ikm the input is just 0x00.
  std::vector<uint8_t> input(ikm_len + 1, 0);  // ikm || 0x00
  Wipe wipe_input{input.data(), input.size()};
  if (ikm_len != 0) std::memcpy(input.data(), ikm, ikm_len);
  uint8_t prk[kSha256Bytes];
  Wipe wipe_prk{prk, sizeof prk};
  // The salt is the 20 characters, without the array's terminating NUL.
  HkdfExtract(reinterpret_cast<const uint8_t*>(kKeygenSalt), sizeof kKeygenSalt - 1, input.data(),
              input.size(), prk);
  static const uint8_t kInfo[2] = {0x00, 0x30};  // I2OSP(48, 2)
  uint8_t okm[48];
  Wipe wipe_okm{okm, sizeof okm};
  HkdfExpand(prk, kInfo, sizeof kInfo, okm, sizeof okm);
  BnPtr n = BnFromBytes(okm, sizeof okm);
  BnCtxPtr ctx = NewBnCtx();
  // BN_nnmod leaves the 48-byte value in the range 0 to GroupOrder() - 1 before BnToBytes writes
  // the 32-byte output.
  if (BN_nnmod(n.get(), n.get(), GroupOrder(), ctx.get()) != 1) throw BlsError("BN_nnmod");
  BnToBytes(n.get(), out, kScalarBytes);
}

void DeriveChildKey(const uint8_t parent[kScalarBytes], uint32_t index, uint8_t out[kScalarBytes]) {
  // The index as four big-endian bytes, used as the HKDF salt; index 1 gives 00 00 00 01.
  const uint8_t salt[4] = {static_cast<uint8_t>(index >> 24), static_cast<uint8_t>(index >> 16),
                           static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
  uint8_t ikm[2][kScalarBytes];
  Wipe wipe_ikm{ikm, sizeof ikm};
  for (size_t i = 0; i < kScalarBytes; ++i) {
    ikm[0][i] = parent[i];
    // The second input is the bitwise complement of the parent.
    ikm[1][i] = static_cast<uint8_t>(~parent[i]);
  }
  // The Lamport public key: the digest of every chunk of the parent's Lamport
  // secret key, then of every chunk of the inverse's.
  std::vector<uint8_t> lamport_pk(2 * kLamportChunks * kSha256Bytes);
  Wipe wipe_lamport_pk{lamport_pk.data(), lamport_pk.size()};
  std::vector<uint8_t> chunks(kLamportChunks * kSha256Bytes);
  Wipe wipe_chunks{chunks.data(), chunks.size()};
  uint8_t prk[kSha256Bytes];
  Wipe wipe_prk{prk, sizeof prk};
  for (size_t half = 0; half < 2; ++half) {
    HkdfExtract(salt, sizeof salt, ikm[half], kScalarBytes, prk);
    // 255 chunks of 32 bytes make 8160 bytes, the most HkdfExpand allows.
    HkdfExpand(prk, nullptr, 0, chunks.data(), chunks.size());
    for (size_t c = 0; c < kLamportChunks; ++c) {
      Sha256(chunks.data() + c * kSha256Bytes, kSha256Bytes,
             lamport_pk.data() + (half * kLamportChunks + c) * kSha256Bytes);
    }
  }
  uint8_t compressed[kSha256Bytes];
  Wipe wipe_compressed{compressed, sizeof compressed};
  // The 2 * 255 * 32 = 16320 bytes of digests compress to one 32-byte input for ReduceToKey.
  Sha256(lamport_pk.data(), lamport_pk.size(), compressed);
  ReduceToKey(compressed, sizeof compressed, out);
}

bool ScalarAboveOrder(const uint8_t scalar[kScalarBytes]) {
  BnPtr n = BnFromBytes(scalar, kScalarBytes);
  return BN_cmp(n.get(), GroupOrder()) > 0;
}

void ScalarAddModOrder(const uint8_t a[kScalarBytes], const uint8_t b[kScalarBytes],
                       uint8_t out[kScalarBytes]) {
  BnPtr x = BnFromBytes(a, kScalarBytes);
  BnPtr y = BnFromBytes(b, kScalarBytes);
  BnCtxPtr ctx = NewBnCtx();
  if (BN_mod_add(x.get(), x.get(), y.get(), GroupOrder(), ctx.get()) != 1) {
    throw BlsError("BN_mod_add");
  }
  BnToBytes(x.get(), out, kScalarBytes);
}

}  // namespace kestrane::bls
