#include "prover/f_functions.h"

#include <blake3.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "prover/coding.h"

namespace kestrane::prover {

uint16_t g_matchTargets[2][kBucketWidth][kMatchTargetCount];
std::atomic<bool> g_matchTargetsReady{false};

namespace {
std::once_flag g_matchTargetsOnce;
}  // namespace

void CheckSupportedK(uint8_t k) {
  if (k > kMaxSupportedK) throw std::invalid_argument("Unsupported k: " + std::to_string(k));
}

void BuildMatchTargets() {
  for (uint32_t parity = 0; parity < 2; ++parity) {
    for (uint32_t r = 0; r < kBucketWidth; ++r) {
      const uint32_t group = r / kGroupWidth;
      for (uint32_t m = 0; m < kMatchTargetCount; ++m) {
        const uint32_t t = (2 * m + parity) * (2 * m + parity) + r;
        g_matchTargets[parity][r][m] =
            static_cast<uint16_t>(((group + m) % kGroupCount) * kGroupWidth + t % kGroupWidth);
      }
    }
  }
}

F1Evaluator::F1Evaluator(uint8_t k, const uint8_t* id) : k(k) {
  CheckSupportedK(k);
  uint8_t key[32];
  key[0] = 1;
  for (int i = 0; i < 31; ++i) key[i + 1] = id[i];
  cipher.SetKey(key);
}

BitsGeneric<SmallVector> F1Evaluator::ComputeF1(const BitsGeneric<SmallVector>& x) const {
  constexpr uint32_t kBlockBits = ChaCha8::kBlockBytes * 8;
  const uint64_t xv = x.ToUint64();
  const uint128_t p = static_cast<uint128_t>(xv) * k;
  const uint64_t block = static_cast<uint64_t>(p / kBlockBits);
  const uint32_t start = static_cast<uint32_t>(p % kBlockBits);
  const uint32_t first = std::min<uint32_t>(k, kBlockBits - start);

  // The k bits start in this block and, when they cross its end, go on in the next.
  uint8_t stream[2 * ChaCha8::kBlockBytes];
  cipher.Keystream(block, 1, stream);
  if (first < k) cipher.Keystream(block + 1, 1, stream + ChaCha8::kBlockBytes);
  uint64_t bits = 0;
  if (k > 0) {
    // At most 8 bytes hold the k bits (k is at most kMaxSupportedK).
    const uint32_t firstByte = start / 8, lastByte = (start + k - 1) / 8;
    uint64_t window = 0;
    for (uint32_t i = firstByte; i <= lastByte; ++i) window = (window << 8) | stream[i];
    bits = (window >> ((lastByte + 1) * 8 - (start + k))) & ((uint64_t{1} << k) - 1);
  }
  BitsGeneric<SmallVector> out = BitsGeneric<SmallVector>::FromUint64(bits, k);

  // The top six bits of x; a shorter x is followed by zeros up to six bits.
  const uint32_t size = x.Size();
  const uint64_t extra = size >= kYExtraBits ? x.FirstBits(kYExtraBits).ToUint64() : xv << (kYExtraBits - size);
  out.AppendBits(extra, kYExtraBits);
  return out;
}

namespace {

// Zeroed count arrays kept per thread: a proof check makes six evaluators, and
// clearing 15113 cells for each would cost more than the hashing it does.
// An array goes back only after its touched cells are reset, so every array
// handed out is all zeros.
constexpr size_t kMaxSpares = 8;
std::vector<std::vector<uint16_t>>& SparePool() {
  // Reserved up front so that giving an array back never allocates.
  thread_local std::vector<std::vector<uint16_t>> pool = [] {
    std::vector<std::vector<uint16_t>> p;
    p.reserve(kMaxSpares);
    return p;
  }();
  return pool;
}

std::vector<uint16_t> TakeZeroedCounts() {
  auto& pool = SparePool();
  if (pool.empty()) return std::vector<uint16_t>(kBucketWidth, 0);
  std::vector<uint16_t> counts = std::move(pool.back());
  pool.pop_back();
  return counts;
}

}  // namespace

FxEvaluator::FxEvaluator(uint8_t k, uint8_t tableIndex)
    : k(k), tableIndex(tableIndex), bucketCounts(TakeZeroedCounts()) {
  CheckSupportedK(k);
  // CountMatches keeps at most one remainder here: it never allocates.
  touched.reserve(1);
  if (!g_matchTargetsReady.load(std::memory_order_acquire)) {
    std::call_once(g_matchTargetsOnce, [] {
      BuildMatchTargets();
      g_matchTargetsReady.store(true, std::memory_order_release);
    });
  }
}

std::pair<BitsGeneric<SmallVector>, BitsGeneric<SmallVector>> FxEvaluator::Evaluate(
    const BitsGeneric<SmallVector>& y, const BitsGeneric<SmallVector>& left,
    const BitsGeneric<SmallVector>& right) const {
  // The hashed input is y || left || right in every table.
  BitsGeneric<SmallVector> metadata;
  BitsGeneric<SmallVector> input = y;
  input.Append(left);
  input.Append(right);
  if (tableIndex <= 3) metadata = left.Concat(right);

  // A small string holds at most 640 bits, so its bytes always fit here.
  uint8_t bytes[SmallVector::kCapacity * 8];
  input.WriteBytes(bytes);
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes, (input.Size() + 7) / 8);
  uint8_t hash[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, hash, BLAKE3_OUT_LEN);

  const uint32_t fBits = k + kYExtraBits;
  const uint64_t f = DecodeBE64(hash) >> (64 - fBits);

  if (tableIndex >= 4 && tableIndex < 7) {
    const uint32_t startBit = fBits;
    const uint32_t endBit = startBit + uint32_t{kMetadataMultiplier[tableIndex + 1]} * k;
    const uint32_t startByte = startBit / 8;
    const uint32_t endByte = (endBit + 7) / 8;
    metadata = BitsGeneric<SmallVector>::FromBytes(hash + startByte, endByte - startByte, 8 * (endByte - startByte))
                   .BitRange(startBit - 8 * startByte, endBit - 8 * startByte);
  }
  return {BitsGeneric<SmallVector>::FromValue(f, fBits), metadata};
}

FxEvaluator::~FxEvaluator() {
  auto& pool = SparePool();
  if (pool.size() >= kMaxSpares || bucketCounts.size() != kBucketWidth) return;
  for (uint16_t r : touched) bucketCounts[r] = 0;
  pool.push_back(std::move(bucketCounts));
}

int FxEvaluator::CountMatches(uint64_t yLeft, uint64_t yRight) {
  for (uint16_t r : touched) bucketCounts[r] = 0;
  touched.clear();

  const uint64_t bucketRight = yRight / kBucketWidth;
  const uint16_t c = static_cast<uint16_t>(yRight - bucketRight * kBucketWidth);
  bucketCounts[c] = static_cast<uint16_t>((bucketCounts[c] + 1) % 16);
  touched.push_back(c);

  const uint64_t parity = (yLeft / kBucketWidth) % 2;
  const uint64_t row = yLeft - (bucketRight - 1) * kBucketWidth;
  // A left y outside the bucket before yRight's has no row; it matches nothing.
  if (row >= kBucketWidth) return 0;
  int count = 0;
  const uint16_t* targets = g_matchTargets[parity][row];
  for (uint32_t m = 0; m < kMatchTargetCount; ++m) count += bucketCounts[targets[m]];
  return count;
}

}  // namespace kestrane::prover
