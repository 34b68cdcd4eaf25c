// The key and G1 entries of the flat layer. Each entry catches everything at
// its boundary: a failure gives NULL or -1, never an exception.
#include "pkg/bls/flat.h"

#include <cstring>
#include <memory>

#include "pkg/bls/g1.h"
#include "pkg/bls/keygen.h"

using kestrane::bls::G1Point;
using kestrane::bls::kG1Bytes;
using kestrane::bls::kScalarBytes;

namespace {

PrivateKeyT NewKey(const uint8_t bytes[kScalarBytes]) {
  auto key = std::make_unique<BlsPrivateKey>();
  // Copies exactly kScalarBytes from bytes into a new heap key. The unique_ptr holds the key until
  // release hands it to the caller, so an allocation failure throws before anything is returned.
  std::memcpy(key->bytes, bytes, kScalarBytes);
  return key.release();
}

G1ElementT NewG1(G1Point point) {
  // Allocation may throw. Every caller runs this inside a try block and turns a throw into NULL.
  return new BlsG1Element{std::move(point)};
}

// Wipes a stack buffer of key bytes on every way out.
struct KeyBuffer {
  // Starts zeroed, which gives key_aggregate a sum of 0 to add each key into.
  uint8_t bytes[kScalarBytes] = {};
  ~KeyBuffer() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

}  // namespace

extern "C" {

PrivateKeyT key_gen(const uint8_t* seed, uint64_t seed_len) {
  // Null or short seeds are refused before any work is done. Longer seeds are passed whole to
  // ReduceToKey.
  if (seed == nullptr || seed_len < 32) return nullptr;
  try {
    KeyBuffer out;
    kestrane::bls::ReduceToKey(seed, seed_len, out.bytes);
    return NewKey(out.bytes);
  } catch (...) {
    return nullptr;
  }
}

PrivateKeyT key_from_bytes(const uint8_t* data, uint64_t len) {
  if (data == nullptr || len != kScalarBytes) return nullptr;
  try {
    // No reduction: a value above r is refused, r itself is a key.
    if (kestrane::bls::ScalarAboveOrder(data)) return nullptr;
    return NewKey(data);
  } catch (...) {
    return nullptr;
  }
}

PrivateKeyT key_derive_child(PrivateKeyT parent, uint32_t index) {
  if (parent == nullptr) return nullptr;
  try {
    KeyBuffer out;
    // Reads only the parent's bytes. The child goes into a new handle, so the parent stays usable
    // and owned by the caller.
    kestrane::bls::DeriveChildKey(parent->bytes, index, out.bytes);
    return NewKey(out.bytes);
  } catch (...) {
    return nullptr;
  }
}

void key_destroy(PrivateKeyT key) { delete key; }

int64_t key_bytes(PrivateKeyT key, uint8_t* out, uint64_t out_len) {
  if (key == nullptr || out == nullptr || out_len < kScalarBytes) return -1;
  // Writes exactly kScalarBytes even when out_len is larger. Nothing here can throw, so there is
  // no try block.
  std::memcpy(out, key->bytes, kScalarBytes);
  return kScalarBytes;
}

G1ElementT key_g1(PrivateKeyT key) {
  if (key == nullptr) return nullptr;
  try {
    return NewG1(G1Point::MulGenerator(key->bytes, kScalarBytes));
  } catch (...) {
    return nullptr;
  }
}

PrivateKeyT key_aggregate(const PrivateKeyT* keys, uint64_t count) {
  if (keys == nullptr || count == 0) return nullptr;
  try {
    KeyBuffer sum;
    for (uint64_t i = 0; i < count; ++i) {
      // A null entry at any position returns NULL for the whole call, and the partial sum is wiped
      // by KeyBuffer.
      if (keys[i] == nullptr) return nullptr;
      // Adds in place, with sum.bytes as both an input and the output. For example, r-1 plus 1
      // wraps to 0.
      kestrane::bls::ScalarAddModOrder(sum.bytes, keys[i]->bytes, sum.bytes);
    }
    return NewKey(sum.bytes);
  } catch (...) {
    return nullptr;
  }
}

G1ElementT g1_from_bytes(const uint8_t* data, uint64_t len) {
  if (data == nullptr || len != kG1Bytes) return nullptr;
  try {
    std::optional<G1Point> point = G1Point::FromBytes(data);
    if (!point) return nullptr;
    return NewG1(std::move(*point));
  } catch (...) {
    return nullptr;
  }
}

G1ElementT g1_add2(G1ElementT a, G1ElementT b) {
  if (a == nullptr || b == nullptr) return nullptr;
  try {
    return NewG1(a->point.Add(b->point));
  } catch (...) {
    return nullptr;
  }
}

void g1_destroy(G1ElementT p) { delete p; }

int64_t g1_bytes(G1ElementT p, uint8_t* out, uint64_t out_len) {
  if (p == nullptr || out == nullptr || out_len < kG1Bytes) return -1;
  try {
    // Serialises into a local buffer first, so a throw from ToBytes leaves out untouched.
    uint8_t buf[kG1Bytes];
    p->point.ToBytes(buf);
    std::memcpy(out, buf, kG1Bytes);
    return kG1Bytes;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
