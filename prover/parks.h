// Parks of line points (tables 1 to 6): the standard layout, the compressed
// end-table layouts of each compression level, reading one line point, and
// the split of a line point into its pair.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "prover/plot_header.h"
#include "prover/pos_file.h"

namespace kestrane::prover {

// Entries per park: the first line point in full, then 2047 deltas and stubs.
constexpr uint32_t kParkEntryCount = 2048;
constexpr uint32_t kParkDeltaCount = kParkEntryCount - 1;
// Bytes after the stubs (size field included) in tables 1 and 2 to 6.
constexpr uint32_t kTable1DeltasRoom = 1433;
constexpr uint32_t kOtherTablesDeltasRoom = 896;
// Widest stub of a standard park: k up to 60. Wider plots are refused before
// anything is read.
constexpr uint32_t kMaxStubBits = 57;
// Zero bytes after a read park, so that every stub is one 8-byte load.
constexpr uint32_t kParkSpareBytes = 7;
// Highest compression level that has a park layout.
constexpr uint32_t kMaxCompressionLevel = 9;

// ANS parameter R of the standard parks, by table (slot 0 unused).
constexpr double kTableDeltaR[7] = {0, 4.7, 2.75, 2.75, 2.7, 2.6, 2.45};
// R of the C3 checkpoint parks.
constexpr double kC3DeltaR = 1.0;

struct CompressionLevelInfo {
  uint32_t entryBits;
  uint32_t stubBits;
  uint64_t parkBytes;
  double ansR;
};

// The end-table park layout of a compression level; all zeros for a level without one.
CompressionLevelInfo LevelInfoFor(uint32_t level);

// Bits of a compressed line point (64 for level 0); 32-bit arithmetic throughout.
uint32_t CompressedLinePointBits(uint32_t level);

// The lowest table whose line points are read from the plot: 1 uncompressed,
// 2 for levels 1 to 7, 3 from level 8 on.
uint8_t EndTable(uint32_t compressionLevel);

// Park geometry of one table of a plot; sizes in bytes.
struct ParkLayout {
  uint32_t parkBytes;
  uint32_t stubBits;
  uint32_t stubsBytes;
  uint32_t deltasRoom;  // from the deltas size field to the end of the park
  double ansR;
};

// Layout of table (1 to 6) for k and the compression level. Throws
// std::invalid_argument for a compressed end table of an unsupported level, or
// a standard layout whose stub width (k - 3) is 0 or above kMaxStubBits.
ParkLayout ParkLayoutFor(uint8_t k, uint8_t compressionLevel, uint8_t table);

// Bytes of the buffer that ReadPark fills for the layout: the park's fields
// up to the largest delta data the size field can hold, then kParkSpareBytes.
uint64_t ParkBufferSize(uint8_t k, const ParkLayout& layout);

// Reads the park that starts at start into buffer (grown to ParkBufferSize
// when smaller, and kept for the next park) and returns the park's bytes:
// first line point, stubs, size field and delta data, then at least
// kParkSpareBytes more. Throws "Invalid size for deltas: " for a size field
// above the layout's room, and the read errors of POSFile.
std::span<const uint8_t> ReadPark(POSFile& file, uint64_t start, uint8_t k, const ParkLayout& layout,
                                  std::vector<uint8_t>& buffer);

// The line points at the given indices (ascending, each 0 to 2047) of a park
// held in memory, into out (as many). The deltas are decoded only up to the
// last index. Throws "Invalid size for deltas: " as ReadPark does,
// std::invalid_argument for bytes shorter than the fields they announce, and
// the entropy decoder's errors.
void LinePointsInPark(std::span<const uint8_t> park, uint8_t k, const ParkLayout& layout,
                      std::span<const uint32_t> indices, std::span<unsigned __int128> out);

// The line point at index (0 to 2047) of a park held in memory; as LinePointsInPark.
unsigned __int128 LinePointInPark(std::span<const uint8_t> park, uint8_t k, const ParkLayout& layout, uint32_t index);

// The line point at position of table (1 to 6) of the plot, through an open
// file; the park is read into buffer (see ReadPark).
unsigned __int128 ReadLinePoint(POSFile& file, const PlotHeader& header, uint8_t table, uint64_t position,
                                std::vector<uint8_t>& buffer);
unsigned __int128 ReadLinePoint(POSFile& file, const PlotHeader& header, uint8_t table, uint64_t position);

// The line points at the positions of table (1 to 6), in the order of the
// positions: each park is read and decoded once, in file order, up to the
// last entry asked of it.
std::vector<unsigned __int128> ReadLinePoints(POSFile& file, const PlotHeader& header, uint8_t table,
                                              std::span<const uint64_t> positions, std::vector<uint8_t>& buffer);

// x >= y with x(x-1)/2 + y = linePoint, x the largest such 64-bit value.
std::pair<uint64_t, uint64_t> LinePointToPair(unsigned __int128 linePoint);

}  // namespace kestrane::prover
