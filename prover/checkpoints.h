// Sizes of the checkpoint tables and of the table-7 parks.
#pragma once

#include <cstdint>

#include "prover/parks.h"  // kParkEntryCount, kC3DeltaR

namespace kestrane::prover {

constexpr uint64_t kC1Spacing = 10000;      // f7 positions per C1 entry and per C3 park
constexpr uint64_t kC2Spacing = 10000;      // C1 entries per C2 entry
constexpr int32_t kC3Deltas = 10000;

// Bytes of one C3 park: encoded size (2, big-endian) and the coded deltas.
constexpr uint64_t C3ParkSize(uint8_t k) { return k < 20 ? 10000 : 3000; }
// Bytes of one table-7 park: 2048 entries of k+1 bits.
constexpr uint64_t P7ParkSize(uint8_t k) { return (uint64_t{k} + 1) * 256; }

}  // namespace kestrane::prover
