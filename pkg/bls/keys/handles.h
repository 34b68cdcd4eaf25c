// Scope guards for flat-layer handles: each releases its handle when it goes,
// so handles made in one operation go in reverse order on every way out.
#pragma once

#include <memory>

#include "pkg/bls/flat.h"

namespace kestrane::bls {

struct KeyHandleFree {
  void operator()(PrivateKeyT k) const { key_destroy(k); }
};
struct G1HandleFree {
  void operator()(G1ElementT p) const { g1_destroy(p); }
};
struct G2HandleFree {
  void operator()(G2ElementT p) const { g2_destroy(p); }
};

using KeyHandle = std::unique_ptr<BlsPrivateKey, KeyHandleFree>;
using G1Handle = std::unique_ptr<BlsG1Element, G1HandleFree>;
using G2Handle = std::unique_ptr<BlsG2Element, G2HandleFree>;

}  // namespace kestrane::bls
