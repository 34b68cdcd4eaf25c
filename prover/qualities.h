// Quality strings of a challenge: from each table-7 entry down to the end
// table, one half of every pair chosen by a bit of the challenge, then the
// final pair hashed with the challenge.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "prover/bits.h"
#include "prover/plot_header.h"
#include "prover/pos_file.h"
#include "prover/verify.h"  // kChallengeBytes

namespace kestrane::prover {

// One 256-bit quality string per table-7 entry, in the order of the entries.
// For a compressed plot the final pair comes from the qualities callback; a
// failed or missing callback ends the list at that entry.
std::vector<BitsGeneric<WordVector>> QualitiesOfEntries(POSFile& file, const PlotHeader& header,
                                                        std::span<const uint64_t> entries,
                                                        std::span<const uint8_t, kChallengeBytes> challenge);

}  // namespace kestrane::prover
