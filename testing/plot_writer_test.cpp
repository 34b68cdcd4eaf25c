/*
 * Checks BuildPlot's section sizes on a small plot at several k, and that each unencodable input
 * is refused with its exact message. Small builds 25 ascending f7 values 1, 4, 7, and so on, with
 * positions 0 to 24. It also gives each of the six tables 40 line points spaced 1000 apart.
 */
#include "testing/plot_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kestrane::testkit {
namespace {

using U128 = unsigned __int128;

PlotContent Small(uint8_t k) {
  PlotContent c;
  c.k = k;
  for (uint64_t i = 0; i < 25; ++i) {
    c.f7.push_back(3 * i + 1);
    c.table6Positions.push_back(i);
  }
  for (auto& table : c.linePoints) {
    for (unsigned __int128 v = 0; v < 40; ++v) table.push_back(v * 1000);
  }
  return c;
}

TEST(PlotWriter, CheckpointTablesAndPadding) {
  // k values 18 and 20 straddle the C3 park-size switch at 20, and k = 33 gives five-byte
  // checkpoint entries.
  for (uint8_t k : {uint8_t{18}, uint8_t{20}, uint8_t{33}}) {
    SCOPED_TRACE(static_cast<int>(k));
    PlotLayout layout;
    const std::vector<uint8_t> bytes = BuildPlot(Small(k), &layout);
    const uint64_t entry = (k + 7) / 8;
    // One real C1 entry and its zero terminator; two C2 entries, the second never read.
    EXPECT_EQ(layout.tablePointers[9] - layout.tablePointers[8], 2 * entry);
    // The second C1 entry must be the zero terminator.
    for (uint64_t i = 0; i < entry; ++i) EXPECT_EQ(bytes[layout.tablePointers[8] + entry + i], 0);
    EXPECT_EQ(layout.tablePointers[10] - layout.tablePointers[9], 2 * entry);
    // One C3 park, padded to its full size; one table-7 park of k+1 bits per entry.
    EXPECT_EQ(layout.fileSize - layout.tablePointers[10], k < 20 ? 10000u : 3000u);
    // All 25 positions fit in one park, which is (k+1)*2048/8 bytes.
    EXPECT_EQ(layout.tablePointers[8] - layout.tablePointers[7], (k + 1u) * 256u);
    EXPECT_EQ(bytes.size(), layout.fileSize);
  }
}

TEST(PlotWriter, RefusesWhatItCannotEncode) {
  struct Case {
    const char* name;
    void (*change)(PlotContent&);
    const char* message;
  };
  // Small(20) has 17-bit stubs, so adding 255 << 17 from entry 5 makes only that gap's delta 255.
  // Adding 116 from f7[3] makes that gap 119. Levels 9 and 10 both raise the end table to 3, so
  // level 9 trips on table 1 first. Clearing tables 1 and 2 lets level 10 reach the layout lookup.
  const Case cases[] = {
      {"line-point delta", [](PlotContent& c) { for (size_t i = 5; i < c.linePoints[2].size(); ++i) c.linePoints[2][i] += U128{255} << 17; },
       "table 3: line-point delta above 254 at entry 5"},
      {"C3 delta", [](PlotContent& c) { for (size_t i = 3; i < c.f7.size(); ++i) c.f7[i] += 116; },
       "C3: f7 delta above 115 at position 3"},
      {"f7 order", [](PlotContent& c) { c.f7[4] = 0; }, "f7 values not ascending"},
      {"f7 width", [](PlotContent& c) { c.f7.back() = uint64_t{1} << 20; }, "f7 value wider than k bits"},
      {"empty table 7", [](PlotContent& c) { c.f7.clear(); c.table6Positions.clear(); },
       "table 7 needs at least one entry"},
      {"position width", [](PlotContent& c) { c.table6Positions[0] = uint64_t{1} << 21; },
       "table 7: position wider than k+1 bits"},
      {"level in version 1", [](PlotContent& c) { c.version = 1; c.compressionLevel = 3; },
       "version 1 plots carry no compression level"},
      {"table below the end table", [](PlotContent& c) { c.compressionLevel = 9; }, "table 1 lies below the end table"},
      {"unknown level", [](PlotContent& c) { c.compressionLevel = 10; c.linePoints[0].clear(); c.linePoints[1].clear(); },
       "no park layout for compression level 10"},
      {"line-point order", [](PlotContent& c) { std::swap(c.linePoints[0][1], c.linePoints[0][2]); },
       "table 1: line points not ascending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh Small(20), so changes never accumulate between cases.
    PlotContent content = Small(20);
    c.change(content);
    try {
      BuildPlot(content);
      ADD_FAILURE() << "not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("plot writer: ") + c.message);
    }
  }
}

}  // namespace
}  // namespace kestrane::testkit
