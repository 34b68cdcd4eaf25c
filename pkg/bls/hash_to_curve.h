// Hashing byte strings to G2 as the suite BLS12381G2_XMD:SHA-256_SSWU_RO_:
// expand_message_xmd with SHA-256, two field elements of Fp2, the simplified
// SWU map onto the 3-isogenous curve, the 3-isogeny and cofactor clearing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "pkg/bls/g2.h"

namespace kestrane::bls {

// Raised for a domain-separation tag longer than 255 bytes or an output
// longer than 255 digests, and when SHA-256 fails.
class HashToCurveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<uint8_t> ExpandMessageXmd(const uint8_t* msg, size_t msg_len, std::string_view dst,
                                      size_t out_len);

// The first two steps of hashing: count elements of Fp2.
std::vector<Fp2> HashToFieldFp2(const uint8_t* msg, size_t msg_len, std::string_view dst,
                                size_t count);

// Simplified SWU onto E2': y^2 = x^3 + 240i x + 1012(1 + i), then the
// 3-isogeny to E'. The result lies on E' but not yet in G2.
G2Point MapToCurveG2(const Fp2& u);

// Multiplies by the effective cofactor h_eff of the suite.
G2Point ClearCofactorG2(const G2Point& p);

G2Point HashToG2(const uint8_t* msg, size_t msg_len, std::string_view dst);

}  // namespace kestrane::bls
