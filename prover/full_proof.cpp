#include "prover/full_proof.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "prover/disk_prover.h"
#include "prover/exception_boundary.h"
#include "prover/f_functions.h"
#include "prover/flat.h"
#include "prover/parks.h"
#include "prover/verify.h"

namespace kestrane::prover {
namespace {

using Bits = BitsGeneric<SmallVector>;
using WBits = BitsGeneric<WordVector>;

constexpr uint8_t kTopTable = 6;

struct WorkingEntry {
  Bits f;
  Bits metadata;
};

}  // namespace

std::vector<Bits> CollectLeaves(POSFile& file, const PlotHeader& header, uint64_t position, uint8_t table) {
  // Table by table: the positions of one table in plot order, each pair's
  // smaller half first, so that every park is read once.
  const uint8_t endTable = EndTable(header.compressionLevel);
  std::vector<uint64_t> positions = {position};
  std::vector<uint64_t> halves;
  std::vector<uint8_t> park;
  for (uint8_t t = table;; --t) {
    halves.clear();
    for (const uint128_t linePoint : ReadLinePoints(file, header, t, positions, park)) {
      const auto [x, y] = LinePointToPair(linePoint);
      halves.push_back(y);
      halves.push_back(x);
    }
    if (t == endTable) break;
    positions.swap(halves);
  }
  std::vector<Bits> leaves;
  leaves.reserve(halves.size());
  for (uint64_t v : halves) leaves.push_back(Bits::FromValue(v, header.k));
  return leaves;
}

std::vector<Bits> DecompressLeaves(const PlotHeader& header, std::span<const Bits> leaves) {
  GRCompressedProofRequest request;
  std::memset(&request, 0, sizeof request);
  for (size_t i = 0; i < leaves.size() && i < 32; ++i) request.compressedProof[i] = leaves[i].ToUint64();
  request.compressionLevel = header.compressionLevel;
  request.plotId = header.id.data();
  // No callback registered fails like a failed callback: the compressed
  // values are not x values.
  const ProofForChallengeCallback callback = g_proofCallback.load(std::memory_order_acquire);
  if (callback == nullptr || callback(&request) != GRResult_OK) {
    throw std::runtime_error("GRResult is not GRResult_OK.");
  }
  std::vector<Bits> values;
  values.reserve(kProofValues);
  for (uint32_t i = 0; i < kProofValues; ++i) values.push_back(Bits::FromValue(request.fullProof[i], header.k));
  return values;
}

namespace {

// The order on bit strings, for values wider than k (a corrupt park, a
// server's answer): their extra bits go wherever the strings take them.
std::vector<WBits> ReorderWideValues(uint8_t k, std::span<const uint8_t, kPlotIdBytes> plotId,
                                     std::span<const Bits> leaves) {
  F1Evaluator f1(k, plotId.data());
  std::vector<WorkingEntry> entries;
  entries.reserve(kProofValues);
  WBits xs;
  for (uint32_t i = 0; i < kProofValues; ++i) {
    entries.push_back({f1.ComputeF1(leaves[i]), leaves[i]});
    xs.Append(leaves[i]);
  }

  for (uint8_t table = 2; table <= 7; ++table) {
    const uint32_t run = uint32_t{k} << (table - 2);  // bits of x values under one entry
    FxEvaluator fx(k, table);
    std::vector<WorkingEntry> next;
    next.reserve(entries.size() / 2);
    WBits nextXs;
    for (uint32_t j = 0; 2 * j < entries.size(); ++j) {
      const WorkingEntry& left = entries[2 * j];
      const WorkingEntry& right = entries[2 * j + 1];
      if (left.f.ToUint64() < right.f.ToUint64()) {
        auto [f, metadata] = fx.Evaluate(left.f, left.metadata, right.metadata);
        next.push_back({f, metadata});
        nextXs.Append(xs.BitRange(2 * j * run, (2 * j + 2) * run));
      } else {
        // Equal f values put the right entry first as well.
        auto [f, metadata] = fx.Evaluate(right.f, right.metadata, left.metadata);
        next.push_back({f, metadata});
        nextXs.Append(xs.BitRange((2 * j + 1) * run, (2 * j + 2) * run));
        nextXs.Append(xs.BitRange(2 * j * run, (2 * j + 1) * run));
      }
    }
    entries = std::move(next);
    xs = std::move(nextXs);
  }

  std::vector<WBits> ordered;
  ordered.reserve(kProofValues);
  for (uint32_t i = 0; i < kProofValues; ++i) ordered.push_back(xs.BitRange(i * k, (i + 1) * k));
  return ordered;
}

}  // namespace

std::vector<WBits> ReorderToProofOrder(uint8_t k, std::span<const uint8_t, kPlotIdBytes> plotId,
                                       std::span<const Bits> leaves) {
  CheckSupportedK(k);
  if (leaves.size() < kProofValues) throw std::logic_error("A full proof needs 64 values");

  OrderedProof proof;
  proof.k = k;
  std::copy(plotId.begin(), plotId.end(), proof.plotId);
  uint64_t* const xs = proof.xs;
  for (uint32_t i = 0; i < kProofValues; ++i) {
    xs[i] = leaves[i].ToUint64();
    if (k < 64 && xs[i] >> k != 0) return ReorderWideValues(k, plotId, leaves);
  }

  // On plain integers, the x values reordered in place. Of each pair the
  // entry that goes first is evaluated as the left one, exactly as the check
  // of the ordered proof evaluates it, so the matches are noted on the way.
  F1Evaluator f1(k, plotId.data());
  uint64_t ys[kProofValues];
  Metadata metadata[kProofValues];
  for (uint32_t i = 0; i < kProofValues; ++i) {
    ys[i] = f1.ComputeF1(xs[i]);
    metadata[i] = Metadata::FromX(xs[i], k);
  }
  proof.pairsMatch = true;
  uint32_t count = kProofValues;
  for (uint8_t table = 2; table <= 7; ++table, count /= 2) {
    const uint32_t run = 1u << (table - 2);  // x values under one entry
    const FxEvaluator fx(k, table);
    for (uint32_t j = 0; 2 * j < count; ++j) {
      uint32_t first = 2 * j;
      uint32_t second = 2 * j + 1;
      // Equal f values put the right entry first as well.
      if (ys[first] >= ys[second]) {
        std::swap(first, second);
        std::swap_ranges(xs + 2 * j * run, xs + (2 * j + 1) * run, xs + (2 * j + 1) * run);
      }
      proof.pairsMatch = proof.pairsMatch && IsMatch(ys[first], ys[second]);
      ys[j] = fx.Evaluate(ys[first], metadata[first], metadata[second], &metadata[j]);
    }
  }
  proof.f7 = ys[0];
  RememberOrderedProof(proof);

  std::vector<WBits> ordered;
  ordered.reserve(kProofValues);
  for (uint32_t i = 0; i < kProofValues; ++i) ordered.push_back(WBits::FromValue(xs[i], k));
  return ordered;
}

WBits FullProofOfEntry(POSFile& file, const PlotHeader& header, uint64_t entry) {
  std::vector<Bits> leaves = CollectLeaves(file, header, entry, kTopTable);
  if (header.compressionLevel > 0) leaves = DecompressLeaves(header, leaves);
  WBits proof;
  for (const WBits& value : ReorderToProofOrder(header.k, header.Id(), leaves)) proof.Append(value);
  return proof;
}

namespace {

int32_t _GetFullProof(DiskProver* handle, const uint8_t* challenge, uint32_t index, uint8_t* out, int32_t parallel) {
  int32_t bits = 0;
  RunAtBoundary("_GetFullProof", nullptr, [&] {
    const WBits proof = handle->ReadFullProof(DiskProver::Challenge(challenge, kChallengeBytes), index, parallel != 0);
    const uint32_t size = proof.Size();
    if (size == 0) return;
    proof.WriteBytes(out);
    bits = static_cast<int32_t>(size);
  });
  return bits;
}

}  // namespace
}  // namespace kestrane::prover

extern "C" int32_t GetFullProof(kestrane::prover::DiskProver* handle, const uint8_t* challenge, uint32_t index,
                                uint8_t* out, int32_t parallel) {
  return kestrane::prover::_GetFullProof(handle, challenge, index, out, parallel);
}
