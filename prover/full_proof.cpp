// Full proofs: the 64 x values under one table-7 entry, put in proof order.
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "prover/bits.h"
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

std::vector<Bits> DiskProver::CollectLeaves(uint64_t position, uint8_t table, POSFile* file) {
  unsigned __int128 linePoint;
  if (file != nullptr) {
    linePoint = ReadLinePoint(*file, table, position);
  } else {
    // Without the caller's file every read opens the plot for itself.
    POSFile own(filename);
    if (!own.IsOpen()) throw std::invalid_argument("Invalid file " + filename);
    linePoint = ReadLinePoint(own, table, position);
  }
  const auto [x, y] = LinePointToPair(linePoint);
  if (table == EndTable(compressionLevel)) {
    return {Bits::FromValue(y, k), Bits::FromValue(x, k)};
  }
  std::vector<Bits> leaves = CollectLeaves(y, static_cast<uint8_t>(table - 1), file);
  std::vector<Bits> upper = CollectLeaves(x, static_cast<uint8_t>(table - 1), file);
  leaves.insert(leaves.end(), upper.begin(), upper.end());
  return leaves;
}

std::vector<WBits> DiskProver::ReorderToProofOrder(const std::vector<Bits>& leaves) {
  CheckSupportedK(k);
  if (leaves.size() < kProofValues) throw std::logic_error("A full proof needs 64 values");

  F1Evaluator f1(k, id.data());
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

WBits DiskProver::ReadFullProof(const uint8_t* challenge, uint32_t index, bool /*parallel*/) {
  std::lock_guard lock(mutex);
  POSFile file(filename);
  if (!file.IsOpen()) throw std::invalid_argument("Invalid file " + filename);

  const std::vector<uint64_t> entries = FindF7Entries(file, challenge);
  if (index >= entries.size()) throw std::logic_error("No proof of space for this challenge");

  std::vector<Bits> leaves = CollectLeaves(entries[index], kTopTable, &file);
  if (compressionLevel > 0) {
    GRCompressedProofRequest request;
    std::memset(&request, 0, sizeof request);
    for (size_t i = 0; i < leaves.size() && i < 32; ++i) request.compressedProof[i] = leaves[i].ToUint64();
    request.compressionLevel = compressionLevel;
    request.plotId = id.data();
    // No callback registered fails like a failed callback: the compressed
    // values are not x values.
    const ProofForChallengeCallback callback = g_proofCallback.load(std::memory_order_acquire);
    if (callback == nullptr || callback(&request) != GRResult_OK) {
      throw std::runtime_error("GRResult is not GRResult_OK.");
    }
    leaves.clear();
    for (uint32_t i = 0; i < kProofValues; ++i) leaves.push_back(Bits::FromValue(request.fullProof[i], k));
  }

  WBits proof;
  for (const WBits& value : ReorderToProofOrder(leaves)) proof.Append(value);
  return proof;
}

namespace {

int32_t _GetFullProof(DiskProver* handle, const uint8_t* challenge, uint32_t index, uint8_t* out, int32_t parallel) {
  int32_t bits = 0;
  RunAtBoundary("_GetFullProof", nullptr, [&] {
    const WBits proof = handle->ReadFullProof(challenge, index, parallel != 0);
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
