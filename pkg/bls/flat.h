// Flat key layer: plain C functions over opaque handles for BLS12-381 private
// keys, G1 points (public keys) and G2 points (signatures). Bytes cross only as
// pointer and length. No exception leaves any of these functions: a function
// that cannot make its object returns NULL, a serialiser given a short buffer
// returns -1 and writes nothing.
//
// Every returned handle is new and owned by the caller, who releases it exactly
// once with key_destroy / g1_destroy / g2_destroy. No function takes over,
// changes or releases a handle it is given. A NULL handle argument gives NULL,
// -1, or 1 from g1_verify.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BlsPrivateKey* PrivateKeyT;  // a scalar, 0 <= s <= r
typedef struct BlsG1Element* G1ElementT;    // a point of G1
typedef struct BlsG2Element* G2ElementT;    // a point of G2

// Private keys: 32 bytes, the scalar big-endian.
PrivateKeyT key_gen(const uint8_t* seed, uint64_t seed_len);  // NULL below 32 bytes
PrivateKeyT key_from_bytes(const uint8_t* data, uint64_t len);  // NULL unless 32 bytes <= r
PrivateKeyT key_derive_child(PrivateKeyT parent, uint32_t index);  // hardened
void key_destroy(PrivateKeyT key);
int64_t key_bytes(PrivateKeyT key, uint8_t* out, uint64_t out_len);  // 32 or -1
G1ElementT key_g1(PrivateKeyT key);
G2ElementT key_g2(PrivateKeyT key);
// Augmented-scheme signature; the message is prefixed with the encoding of pk,
// or of the signer's own public key when pk is NULL.
G2ElementT key_sign(PrivateKeyT key, const uint8_t* msg, uint64_t msg_len, G1ElementT pk);
PrivateKeyT key_aggregate(const PrivateKeyT* keys, uint64_t count);  // NULL for 0

// G1: 48-byte compressed encoding.
G1ElementT g1_from_bytes(const uint8_t* data, uint64_t len);
G1ElementT g1_add2(G1ElementT a, G1ElementT b);
void g1_destroy(G1ElementT p);
int64_t g1_bytes(G1ElementT p, uint8_t* out, uint64_t out_len);  // 48 or -1
// 0 when sig is a valid augmented-scheme signature of msg under pk, else 1.
int g1_verify(G1ElementT pk, const uint8_t* msg, uint64_t msg_len, G2ElementT sig);

// G2: 96-byte compressed encoding.
G2ElementT g2_from_bytes(const uint8_t* data, uint64_t len);
void g2_destroy(G2ElementT p);
int64_t g2_bytes(G2ElementT p, uint8_t* out, uint64_t out_len);  // 96 or -1

#ifdef __cplusplus
}  // extern "C"
#endif
