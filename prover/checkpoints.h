// The checkpoint lookup: C2 (in memory) picks a run of C1 entries, C1 a C3
// park, the park's deltas the f7 positions, and the table-7 parks the
// table-6 positions behind them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "prover/parks.h"  // kParkEntryCount, kC3DeltaR
#include "prover/plot_header.h"
#include "prover/pos_file.h"
#include "prover/verify.h"  // kChallengeBytes

namespace kestrane::prover {

constexpr uint64_t kC1Spacing = 10000;      // f7 positions per C1 entry and per C3 park
constexpr uint64_t kC2Spacing = 10000;      // C1 entries per C2 entry
constexpr int32_t kC3Deltas = 10000;

// Bytes of one C3 park: encoded size (2, big-endian) and the coded deltas.
constexpr uint64_t C3ParkSize(uint8_t k) { return k < 20 ? 10000 : 3000; }
// Bytes of one table-7 park: 2048 entries of k+1 bits.
constexpr uint64_t P7ParkSize(uint8_t k) { return (uint64_t{k} + 1) * 256; }

// Table-7 entries (positions in table 6) whose f7 equals the challenge's first
// k bits, through an open file and the plot's C2 values. Non-empty C2 values
// come with a k of 1 to 64 (ReadC2Entries refuses any other).
std::vector<uint64_t> FindF7Entries(POSFile& file, const PlotHeader& header, std::span<const uint64_t> c2Entries,
                                    std::span<const uint8_t, kChallengeBytes> challenge);

// The table-7 entries (positions in table 6) at the given f7 positions, in
// their order; each table-7 park is read once per run of positions in it.
// Throws std::invalid_argument for a k of 64 or more.
std::vector<uint64_t> ReadTable7Entries(POSFile& file, const PlotHeader& header, std::span<const uint64_t> positions);

// Positions after startPosition whose f7 equals target, from the coded deltas
// of C3 park parkIndex (without its size field) and its first f7 value startF7.
std::vector<uint64_t> ScanC3Park(uint8_t k, uint64_t startF7, uint64_t target, int64_t startPosition,
                                 std::span<const uint8_t> coded, uint64_t parkIndex);

}  // namespace kestrane::prover
