// Full proofs: the leaves under one table-7 entry, in plot order, and the
// reordering of 64 x values into the order a proof carries them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "prover/bits.h"
#include "prover/plot_header.h"
#include "prover/pos_file.h"

namespace kestrane::prover {

// The leaves under position of table, in plot order: at every line point
// everything under its smaller half first; at the end table the two halves.
std::vector<BitsGeneric<SmallVector>> CollectLeaves(POSFile& file, const PlotHeader& header, uint64_t position,
                                                    uint8_t table);

// The 64 x values behind the leaves of a compressed plot, from the proof
// callback. Throws std::runtime_error when the callback is missing or fails.
std::vector<BitsGeneric<SmallVector>> DecompressLeaves(const PlotHeader& header,
                                                       std::span<const BitsGeneric<SmallVector>> leaves);

// The first 64 leaves (k-bit x values in plot order) in proof order: of two
// sibling entries the one with the smaller f goes first, the right one when
// both f are equal. Throws std::logic_error for fewer than 64 leaves.
std::vector<BitsGeneric<WordVector>> ReorderToProofOrder(uint8_t k, std::span<const uint8_t, kPlotIdBytes> plotId,
                                                         std::span<const BitsGeneric<SmallVector>> leaves);

// The 64·k-bit proof behind table-7 entry entry (a position in table 6), in
// proof order: the leaves, through the proof callback for a compressed plot,
// reordered.
BitsGeneric<WordVector> FullProofOfEntry(POSFile& file, const PlotHeader& header, uint64_t entry);

}  // namespace kestrane::prover
