// Writes complete plot files for tests: header, table pointers, line-point
// parks of tables 1 to 6 (standard and compressed end-table layouts), table-7
// parks and the C1, C2 and C3 checkpoint tables. Built from the file format
// alone, independently of the prover's reading code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrane::testkit {

struct PlotContent {
  std::array<uint8_t, 32> id{};
  uint8_t k = 20;
  std::vector<uint8_t> memo;
  int version = 2;                // 1 or 2
  uint8_t compressionLevel = 0;   // version 2 only; 0 = uncompressed
  // Line points of tables 1 to 6 (index 0 = table 1), ascending. Tables below
  // the end table of a compressed plot must be empty: they are not in the file.
  std::array<std::vector<unsigned __int128>, 6> linePoints;
  // Table 7 in position order: ascending k-bit f7 values and the table-6
  // position each entry points to.
  std::vector<uint64_t> f7;
  std::vector<uint64_t> table6Positions;
  // Park deltas that fit the park are stored raw; false codes every park with FSE.
  bool rawDeltasWhenTheyFit = true;
};

// Offsets of what was written, for tests that patch a plot afterwards.
struct PlotLayout {
  std::array<uint64_t, 11> tablePointers{};  // slot 0 unused; 1-7 tables, 8 C1, 9 C2, 10 C3
  uint64_t fileSize = 0;
};

// Throws std::invalid_argument naming the first thing that cannot be encoded.
std::vector<uint8_t> BuildPlot(const PlotContent& content, PlotLayout* layout = nullptr);
PlotLayout WritePlot(const std::string& path, const PlotContent& content);

}  // namespace kestrane::testkit
