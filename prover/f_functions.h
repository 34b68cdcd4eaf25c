// The f functions of the plot format: f1 from the ChaCha8 keystream keyed by
// the plot id, f2 to f7 from BLAKE3 over a y value and two metadata values,
// and the rule by which two y values match.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "prover/bits.h"
#include "prover/chacha8.h"

namespace kestrane::prover {

constexpr uint8_t kYExtraBits = 6;
constexpr uint32_t kBucketWidth = 15113;
constexpr uint32_t kGroupWidth = 127;
constexpr uint32_t kGroupCount = 119;
constexpr uint32_t kMatchTargetCount = 64;
// Width, in units of k, of the metadata that entries of table i-1 carry into table i.
constexpr uint8_t kMetadataMultiplier[8] = {0, 0, 1, 2, 4, 4, 3, 2};

// Above this the table-4 metadata would run past the 256-bit hash.
constexpr uint8_t kMaxSupportedK = 50;

// Throws std::invalid_argument("Unsupported k: K") for k above kMaxSupportedK.
void CheckSupportedK(uint8_t k);

// [parity][remainder][m]: the remainders that a right y must have to match a
// left y of that bucket parity and remainder. Built once, then only read.
extern uint16_t g_matchTargets[2][kBucketWidth][kMatchTargetCount];
extern std::atomic<bool> g_matchTargetsReady;

// Fills g_matchTargets. Only FxEvaluator's constructor calls it, once per process.
void BuildMatchTargets();

class F1Evaluator {
 public:
  // Keyed with 0x01 followed by plot id bytes 0 to 30.
  F1Evaluator(uint8_t k, const uint8_t* id);

  // f1 of a k-bit x: k+6 bits.
  BitsGeneric<SmallVector> ComputeF1(const BitsGeneric<SmallVector>& x) const;

 private:
  uint8_t k;
  ChaCha8 cipher;
};

class FxEvaluator {
 public:
  // tableIndex 2 to 7. Builds the match targets on the first construction in
  // the process; concurrent first constructions wait until they are complete.
  // Throws std::invalid_argument for k above kMaxSupportedK.
  FxEvaluator(uint8_t k, uint8_t tableIndex);

  // y: the left entry's y of the previous table; left, right: the two entries'
  // metadata. Returns the new f (k+6 bits) and the new metadata (empty for table 7).
  std::pair<BitsGeneric<SmallVector>, BitsGeneric<SmallVector>> Evaluate(const BitsGeneric<SmallVector>& y,
                                                                        const BitsGeneric<SmallVector>& left,
                                                                        const BitsGeneric<SmallVector>& right) const;

  // 0 or 1: whether yRight's remainder is a target of yLeft. The caller has
  // checked that yRight lies in the bucket after yLeft's.
  int CountMatches(uint64_t yLeft, uint64_t yRight);

  ~FxEvaluator();
  FxEvaluator(const FxEvaluator&) = delete;
  FxEvaluator& operator=(const FxEvaluator&) = delete;

 private:
  uint8_t k;
  uint8_t tableIndex;
  std::vector<uint16_t> bucketCounts;
  std::vector<uint16_t> touched;
};

}  // namespace kestrane::prover
