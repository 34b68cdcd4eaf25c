// Entropy decoding of park deltas: the normalized counts derived from the ANS
// parameter R, and the process-wide cache of decoding tables, one per R.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "prover/fse.h"

namespace kestrane::prover {

// Table log of every delta decoding table.
constexpr unsigned kAnsTableLog = 14;

// Normalized counts of the delta symbols for R: magnitudes add up to 2^14,
// -1 marks a symbol below one table cell. Must match the plotting tool bit for bit.
std::vector<int16_t> BuildNormalizedCounts(double r);

// One decoding table per R. Tables are never freed: a table replaced by a
// concurrent builder may still be in use by the thread that fetched it.
struct AnsTableCache {
  std::mutex mutex;
  // Keyed by the bit pattern of R: exact comparison, and a strict order even for NaN.
  std::map<uint64_t, const fse::DecodingTable*> tables;
  std::vector<std::unique_ptr<fse::DecodingTable>> owned;
};

// Built before main and never destroyed: scan threads may still decode at exit.
extern AnsTableCache& g_ansTableCache;

// The decoding table for R, built on its first use. Throws
// InvalidStateException with the codec's error name when it cannot be built.
const fse::DecodingTable& AnsTable(double r);

// Decodes exactly numDeltas deltas from the FSE-coded data with the
// table for R. Symbols the block does not reach stay 0. Throws
// InvalidStateException with the codec's error name, or "Bad delta detected".
std::vector<uint8_t> DecodeDeltasAns(std::span<const uint8_t> data, int32_t numDeltas, double r);

// The deltas of one coded block, decoded only as far as the reader asks: a
// lookup needs them up to one entry. The deltas given are those of
// DecodeDeltasAns; the failures of the block's end are met only when the
// reading gets there.
class DeltaDecoder {
 public:
  // Throws InvalidStateException for a block that cannot start (as DecodeDeltasAns).
  DeltaDecoder(std::span<const uint8_t> data, int32_t numDeltas, double r);

  // Writes the next n deltas to out, 0 past the block's end. Throws
  // InvalidStateException with the codec's error name when the decoding fails.
  void Next(uint8_t* out, size_t n);

  // For a reader that met a delta of 255: decodes the rest of the block, so
  // that a block failing further on reports that failure as DecodeDeltasAns
  // would, and otherwise throws "Bad delta detected".
  [[noreturn]] void RejectBadDelta();

 private:
  fse::BlockDecoder decoder;
};

}  // namespace kestrane::prover
