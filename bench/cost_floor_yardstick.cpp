// The verification yardstick of bench/cost-floor: the primitives a proof check
// cannot avoid, alone and each in its fastest form here, N times inside
// CostFloorWork (the function the script counts). Per round: 64 ChaCha8
// keystream blocks (one f1 each), 63 BLAKE3 hashes of 37 bytes (the widest f
// input at k = 32; one compression, as every input of at most 64 bytes) and one
// SHA-256 of a 40-byte quality message through a reused context.
#include <blake3.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "prover/chacha8.h"

namespace {

struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct CtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

uint8_t g_sink;

[[gnu::noinline]] void Rounds(uint64_t rounds, const kestrane::prover::ChaCha8& cipher, const EVP_MD* sha,
                              EVP_MD_CTX* ctx) {
  uint8_t blocks[64 * kestrane::prover::ChaCha8::kBlockBytes];
  uint8_t input[37] = {3};
  uint8_t hash[32];
  uint8_t message[40] = {5};
  for (uint64_t r = 0; r < rounds; ++r) {
    cipher.Keystream(r * 64, 64, blocks);
    for (int i = 0; i < 63; ++i) {
      input[0] = static_cast<uint8_t>(i);
      input[1] = blocks[i];
      blake3_hasher hasher;
      blake3_hasher_init(&hasher);
      blake3_hasher_update(&hasher, input, sizeof input);
      blake3_hasher_finalize(&hasher, hash, BLAKE3_OUT_LEN);
      g_sink ^= hash[0];
    }
    message[0] = hash[1];
    unsigned int length = 0;
    EVP_DigestInit_ex(ctx, sha, nullptr);
    EVP_DigestUpdate(ctx, message, sizeof message);
    EVP_DigestFinal_ex(ctx, hash, &length);
    g_sink ^= hash[0];
  }
}

// The only function the script counts: the first use stays outside it.
[[gnu::noinline]] void CostFloorWork(uint64_t rounds, const kestrane::prover::ChaCha8& cipher, const EVP_MD* sha,
                                     EVP_MD_CTX* ctx) {
  Rounds(rounds, cipher, sha, ctx);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ROUNDS\n", argv[0]);
    return 2;
  }
  const uint64_t rounds = std::strtoull(argv[1], nullptr, 10);
  kestrane::prover::ChaCha8 cipher;
  uint8_t key[32] = {1};
  cipher.SetKey(key);
  std::unique_ptr<EVP_MD, MdFree> sha(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (!sha || !ctx) return 1;
  Rounds(1, cipher, sha.get(), ctx.get());
  CostFloorWork(rounds, cipher, sha.get(), ctx.get());
  std::printf("%u\n", g_sink);
  return 0;
}
