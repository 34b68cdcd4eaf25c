// The header of a plot file and its C2 checkpoint table: read once when a plot
// is opened, then held by the plot's handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "prover/pos_file.h"

namespace kestrane::prover {

constexpr size_t kPlotIdBytes = 32;
// tablePointers slots: 1-7 tables 1-7, then the checkpoint tables.
constexpr size_t kC1Slot = 8;
constexpr size_t kC2Slot = 9;
constexpr size_t kC3Slot = 10;

struct PlotHeader {
  uint16_t version = 1;
  std::vector<uint8_t> id = std::vector<uint8_t>(kPlotIdBytes, 0);
  uint8_t k = 0;
  std::vector<uint8_t> memo;
  uint8_t compressionLevel = 0;
  // Slot 0 unused, then tables 1-7, C1, C2 and C3.
  std::vector<uint64_t> tablePointers;

  std::span<const uint8_t, kPlotIdBytes> Id() const {
    return std::span<const uint8_t, kPlotIdBytes>(id.data(), kPlotIdBytes);
  }
};

// Reads the header from the start of file, leaving it just past the table
// pointers. Throws std::invalid_argument for a header that is not a plot's and
// the runtime errors of SeekOrThrow/ReadOrThrow for a short file.
PlotHeader ReadPlotHeader(POSFile& file);

// The most C2 entries a plot of size k can have: ceil(2^(k+1) / 10^8) + 2.
uint64_t MaxC2Entries(uint8_t k);

// The first k bits of every C2 entry of the header's plot but the last, up to
// the first entry that is smaller than its predecessor. Throws for a table of
// fewer than two entries or more than MaxC2Entries(k), and for a table over
// 1 MiB that is longer than the data the file stores.
std::vector<uint64_t> ReadC2Entries(POSFile& file, const PlotHeader& header);

}  // namespace kestrane::prover
