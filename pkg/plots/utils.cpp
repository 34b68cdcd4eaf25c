#include "pkg/plots/utils.h"

#include <openssl/bn.h>
#include <openssl/sha.h>

#include <memory>
#include <new>

namespace kestrane::plots {
namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn NewBn() {
  Bn b(BN_new());
  if (!b) throw std::bad_alloc();
  return b;
}

void Check(int ok) {
  if (!ok) throw std::bad_alloc();
}

}  // namespace

uint64_t CalculateIterationsFromHash(const std::array<uint8_t, 32>& h, int32_t k, uint64_t difficulty) {
  // The plot-size factor 2k+1 is a signed 32-bit value (wrapping, not undefined).
  const int32_t factor = static_cast<int32_t>(static_cast<uint32_t>(k) * 2u + 1u);
  // difficulty * 2^67 * H / (2^256 * factor * 2^(k-1)) = difficulty * H / (factor * 2^(k+188)).
  const int64_t shift = int64_t{k} + 188;
  // difficulty * H < 2^320: a larger divisor always gives a quotient of 0.
  if (shift >= 320 || factor == 0) return 1;

  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!ctx) throw std::bad_alloc();
  Bn num = NewBn(), den = NewBn(), q = NewBn(), d = NewBn();
  Check(BN_bin2bn(h.data(), static_cast<int>(h.size()), num.get()) != nullptr);
  Check(BN_set_word(d.get(), difficulty));
  Check(BN_mul(num.get(), num.get(), d.get(), ctx.get()));
  const int64_t f = factor;
  Check(BN_set_word(den.get(), static_cast<BN_ULONG>(f < 0 ? -f : f)));
  if (shift >= 0) {
    Check(BN_lshift(den.get(), den.get(), static_cast<int>(shift)));
  } else {
    Check(BN_lshift(num.get(), num.get(), static_cast<int>(-shift)));
  }
  Check(BN_div(q.get(), nullptr, num.get(), den.get(), ctx.get()));

  // The low 64 bits of the quotient.
  BN_mask_bits(q.get(), 64);  // fails harmlessly when q is already shorter
  uint8_t bytes[8];
  Check(BN_bn2binpad(q.get(), bytes, sizeof bytes) == 8);
  uint64_t low = 0;
  for (uint8_t b : bytes) low = (low << 8) | b;
  return low == 0 ? 1 : low;
}

uint64_t CalculateIterationsQuality(const std::vector<uint8_t>& quality, int32_t k, uint64_t difficulty,
                                    const std::vector<uint8_t>& spHash) {
  std::vector<uint8_t> message(quality);
  message.insert(message.end(), spHash.begin(), spHash.end());
  std::array<uint8_t, 32> h{};
  SHA256(message.data(), message.size(), h.data());
  return CalculateIterationsFromHash(h, k, difficulty);
}

}  // namespace kestrane::plots
