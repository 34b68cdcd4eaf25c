/*
 * Checks the park reader against parks built here independently: geometry comes from the format
 * tables, parks are packed bit by bit, and the deltas are stored raw or FSE-encoded through
 * testkit. Each park is placed in a minimal version-2 plot file. Line points are then read through
 * DiskProver, through ReadLinePoints, and straight from the bytes with LinePointInPark. Results
 * are compared with sums from Expected, and error texts are matched for damaged or unsupported
 * input. Further tests pin the level records, EndTable, CompressedLinePointBits and the edge
 * values of LinePointToPair.
 */
#include "prover/parks.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "prover/ans_cache.h"
#include "prover/coding.h"
#include "prover/disk_prover.h"
#include "prover/exceptions.h"
#include "prover/pos_file.h"
#include "testing/fse_encoder.h"
#include "testing/temp_dir.h"

namespace kestrane::prover {
namespace {

using u128 = unsigned __int128;

// Deltas per park: one fewer than the entries, since the first line point is stored whole.
constexpr uint32_t kDeltas = 2047;

// Park geometry written out from the format tables (not from parks.cpp).
struct Geometry {
  uint32_t stubBits;
  uint32_t parkBytes;
  uint32_t linePointBytes;
  uint32_t stubsBytes;
  double r;
};

// Worked example for k = 32, table 1: stubs of 29 bits, 8 line-point bytes, (2047 * 29 + 7) / 8 =
// 7421 stub bytes, and 8 + 7421 + 1433 = 8862 park bytes, the value ParkLayoutTest expects.
Geometry Standard(uint8_t k, int table) {
  const double r[7] = {0, 4.7, 2.75, 2.75, 2.7, 2.6, 2.45};
  Geometry g{};
  g.stubBits = k - 3u;
  // The first line point takes 2k bits, rounded up to whole bytes.
  g.linePointBytes = (2u * k + 7) / 8;
  g.stubsBytes = (kDeltas * g.stubBits + 7) / 8;
  g.parkBytes = g.linePointBytes + g.stubsBytes + (table == 1 ? 1433 : 896);
  g.r = r[table];
  return g;
}

// Only levels 1, 5, 6, 8 and 9 are listed; levels.at throws std::out_of_range for any other level.
// The first line point keeps the 2k-bit width of a standard park.
Geometry Compressed(uint8_t k, int level) {
  struct L {
    uint32_t stubBits, parkBytes;
    double r;
  };
  const std::map<int, L> levels = {{1, {29, 8336, 2.51}}, {5, {12, 4300, 9.3}}, {6, {8, 3273, 9.1}},
                                   {8, {4, 6350, 8.6}},   {9, {30, 8808, 4.54}}};
  const L l = levels.at(level);
  return {l.stubBits, l.parkBytes, (2u * k + 7) / 8, (kDeltas * l.stubBits + 7) / 8, l.r};
}

struct Park {
  u128 first = 0;
  // Stubs default to 2047 zeros; deltas may be shorter than the stubs when a raw park stores fewer
  // of them.
  std::vector<uint64_t> stubs = std::vector<uint64_t>(kDeltas, 0);
  std::vector<uint8_t> deltas;  // as the park stores them (raw) or encodes them (FSE)
  bool raw = false;
};

// The deltas field: size (raw flag in bit 15) and data.
struct DeltasField {
  uint16_t size;
  std::vector<uint8_t> data;
};

DeltasField FieldOf(const Park& park, double r) {
  // A raw field sets bit 15 and stores the deltas as they are, so its size is the plain delta
  // count; a coded field's size is the length of the encoded block.
  if (park.raw) return {static_cast<uint16_t>(0x8000u | park.deltas.size()), park.deltas};
  std::vector<uint8_t> data = testkit::EncodeDeltasAns(park.deltas, r);
  return {static_cast<uint16_t>(data.size()), data};
}

// One park, padded to its size; a field whose data runs past the park is kept whole.
std::vector<uint8_t> WritePark(uint8_t k, const Geometry& g, const Park& park, const DeltasField& field) {
  std::vector<uint8_t> out(g.parkBytes, 0);
  // Aligns the 2k-bit value to the top of its bytes; for k = 50 the 100 bits sit in 13 bytes,
  // shifted left by 4.
  const u128 shifted = park.first << (8 * g.linePointBytes - 2u * k);
  for (uint32_t i = 0; i < g.linePointBytes; ++i) {
    // Writes the most significant byte first.
    out[i] = static_cast<uint8_t>(shifted >> (8 * (g.linePointBytes - 1 - i)));
  }
  // Packs stub i at bits i * stubBits onward, each stub most significant bit first, counting from
  // the high bit of each byte.
  for (uint32_t i = 0; i < kDeltas; ++i) {
    for (uint32_t b = 0; b < g.stubBits; ++b) {
      if ((park.stubs[i] >> (g.stubBits - 1 - b)) & 1u) {
        const uint64_t bit = uint64_t{i} * g.stubBits + b;
        out[g.linePointBytes + bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
      }
    }
  }
  // The size field comes right after the stubs, low byte first.
  const size_t at = g.linePointBytes + g.stubsBytes;
  out[at] = static_cast<uint8_t>(field.size);
  out[at + 1] = static_cast<uint8_t>(field.size >> 8);
  // Grows past parkBytes only when the data is longer than the room, so the oversize cases still
  // carry every byte they announce.
  if (at + 2 + field.data.size() > out.size()) out.resize(at + 2 + field.data.size());
  std::copy(field.data.begin(), field.data.end(), out.begin() + static_cast<long>(at + 2));
  return out;
}

// The line point at index j: the first plus, for the first min(j, deltas) entries,
// delta << stubBits plus the stub.
u128 Expected(const Park& park, uint32_t stubBits, uint32_t j) {
  u128 v = park.first;
  // Stops at the number of deltas present: with 10 raw deltas, entry 20 adds only 10 deltas and 10
  // stubs, so every later entry equals entry 10.
  const uint32_t m = std::min<uint32_t>(j, static_cast<uint32_t>(park.deltas.size()));
  for (uint32_t i = 0; i < m; ++i) v += (u128{park.deltas[i]} << stubBits) + park.stubs[i];
  return v;
}

// Deterministic for a given seed. Deltas of 0 to 3 keep the encoded block inside the room, while
// delta 100 is set to 20. The last delta is set to 7 and the last stub to all ones, so the final
// entry uses the widest stub value.
Park RandomPark(uint64_t seed, uint32_t stubBits, u128 first) {
  std::mt19937_64 rng(seed);
  Park park;
  park.first = first;
  park.deltas.resize(kDeltas);
  for (auto& d : park.deltas) d = static_cast<uint8_t>(rng() % 4);
  park.deltas[100] = 20;
  park.deltas[kDeltas - 1] = 7;
  // Takes the top stubBits bits of each draw, giving values from 0 to 2^stubBits - 1.
  for (auto& s : park.stubs) s = rng() >> (64 - stubBits);
  park.stubs[kDeltas - 1] = (uint64_t{1} << stubBits) - 1;
  return park;
}

// A version-2 plot: header, a two-entry C2 table, then the given tables.
std::string WritePlot(const testkit::TempDir& dir, uint8_t k, uint8_t level,
                      const std::map<int, std::vector<uint8_t>>& tables) {
  // Magic, then version 2 in four bytes.
  std::vector<uint8_t> out = {'P', 'L', 'O', 'T', 2, 0, 0, 0};
  out.resize(out.size() + 32, 0x5A);
  out.push_back(k);
  out.push_back(0);
  out.push_back(0);  // memo length 0
  // Flag bit 0 marks a compressed plot; only then does a level byte follow.
  const uint8_t flags = level != 0 ? 1 : 0;
  out.insert(out.end(), {flags, 0, 0, 0});
  if (level != 0) out.push_back(level);
  // Room for ten 8-byte table pointers, filled in once the offsets are known.
  const size_t pointersAt = out.size();
  out.resize(out.size() + 80, 0);
  // Indexed by slot 1 to 10; slot 0 is unused, and any table not given keeps pointer 0.
  uint64_t pointers[11] = {};
  // Slot 9 points to two zeroed entries of ByteAlign(k) bytes each, and slot 10 to the end of
  // those entries.
  pointers[9] = out.size();
  out.resize(out.size() + 2 * ByteAlign(k), 0);
  pointers[10] = out.size();
  // std::map iterates in ascending table order, so the tables are laid out one after another in
  // that order.
  for (const auto& [table, bytes] : tables) {
    pointers[table] = out.size();
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  // Pointers are stored big-endian, slot s at offset 8 * (s - 1).
  for (int slot = 1; slot <= 10; ++slot) EncodeBE64(out.data() + pointersAt + 8 * (slot - 1), pointers[slot]);
  return dir.Write("test.plot", out);
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The same park decoded from memory, with the layout of table in an uncompressed plot.
std::string InParkError(const std::vector<uint8_t>& park, uint8_t k, uint8_t table, uint32_t index,
                        u128* linePoint = nullptr) {
  try {
    const u128 v = LinePointInPark(park, k, ParkLayoutFor(k, 0, table), index);
    if (linePoint != nullptr) *linePoint = v;
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string ReadError(const std::string& path, uint8_t table, uint64_t position) {
  // A fresh prover and file for each call. They are built outside the try, so a failure to open
  // propagates instead of being returned.
  DiskProver prover(path);
  POSFile file(path);
  try {
    prover.ReadLinePoint(file, table, position);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ReadLinePointTest, StandardParksAcrossParkBoundaries) {
  testkit::TempDir dir;
  const uint8_t k = 32;
  std::map<int, std::vector<uint8_t>> tables;
  std::map<int, std::vector<Park>> parks;
  for (int table : {1, 2, 6}) {
    const Geometry g = Standard(k, table);
    for (int p = 0; p < 2; ++p) {
      // The first line point differs for each park and table, so a read from the wrong park or
      // table gives a different value.
      Park park = RandomPark(table * 10 + p, g.stubBits, (u128{0x1234567} << 32) * (p + 1) + table);
      DeltasField field = FieldOf(park, g.r);
      // The coded field must fit the room. Otherwise WritePark would lengthen the park and the
      // second park would no longer start at parkBytes.
      ASSERT_LE(field.data.size() + 2, table == 1 ? 1433u : 896u);
      tables[table] = Concat({tables[table], WritePark(k, g, park, field)});
      parks[table].push_back(park);
    }
  }
  const std::string path = WritePlot(dir, k, 0, tables);
  DiskProver prover(path);
  POSFile file(path);
  for (int table : {1, 2, 6}) {
    const uint32_t s = Standard(k, table).stubBits;
    // Positions straddle the boundary between the parks: 2047 is the last entry of park 0, 2048
    // the first of park 1, and 4095 the last of park 1.
    for (uint64_t position : {0u, 1u, 2u, 101u, 102u, 2047u, 2048u, 2049u, 3000u, 4095u}) {
      SCOPED_TRACE("table " + std::to_string(table) + " position " + std::to_string(position));
      // Entry position % 2048 of park position / 2048.
      const Park& park = parks[table][position / 2048];
      EXPECT_TRUE(prover.ReadLinePoint(file, static_cast<uint8_t>(table), position) ==
                  Expected(park, s, static_cast<uint32_t>(position % 2048)));
    }
    // Many positions at once, out of order and repeated: each answers as on its own.
    const std::vector<uint64_t> positions = {3000, 2, 4095, 0, 2048, 101, 2, 2047, 3000, 1};
    std::vector<uint8_t> buffer;
    POSFile headerFile(path);
    const std::vector<u128> linePoints =
        ReadLinePoints(file, ReadPlotHeader(headerFile), static_cast<uint8_t>(table), positions, buffer);
    ASSERT_EQ(linePoints.size(), positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
      SCOPED_TRACE("table " + std::to_string(table) + " position " + std::to_string(positions[i]));
      EXPECT_TRUE(linePoints[i] ==
                  Expected(parks[table][positions[i] / 2048], s, static_cast<uint32_t>(positions[i] % 2048)));
    }
  }
}

// A compression level and the end table it is expected to have.
struct LevelCase {
  int level;
  int endTable;
};

class CompressedParksTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(CompressedParksTest, EndTableUsesTheLevelLayoutAndTheTableAboveTheStandardOne) {
  const auto [level, endTable] = GetParam();
  testkit::TempDir dir;
  const uint8_t k = 32;
  // The end table uses the level's record; the table above it uses the standard layout.
  const Geometry end = Compressed(k, level);
  const Geometry above = Standard(k, endTable + 1);
  std::vector<Park> endParks;
  std::vector<uint8_t> endBytes;
  for (int p = 0; p < 2; ++p) {
    // Multiplication binds before the shift, so the first values are 777 << 20 and 1554 << 20.
    Park park = RandomPark(level * 100 + p, end.stubBits, u128{777} * (p + 1) << 20);
    // The second park is raw. Where the room cannot hold 2047 raw bytes plus the size field, it
    // keeps only 300 deltas. At k = 32, level 5 has room 1221, so it is cut; level 8 has room
    // 5318, so it is not.
    if (p == 1) {
      park.raw = true;
      if (end.parkBytes - end.linePointBytes - end.stubsBytes < kDeltas + 2) park.deltas.resize(300);
    }
    const DeltasField field = FieldOf(park, end.r);
    ASSERT_LE(field.data.size() + 2, end.parkBytes - end.linePointBytes - end.stubsBytes);
    endBytes = Concat({endBytes, WritePark(k, end, park, field)});
    endParks.push_back(park);
  }
  const Park abovePark = RandomPark(level, above.stubBits, 424242);
  const std::string path = WritePlot(
      dir, k, static_cast<uint8_t>(level),
      {{endTable, endBytes}, {endTable + 1, WritePark(k, above, abovePark, FieldOf(abovePark, above.r))}});
  DiskProver prover(path);
  POSFile file(path);
  // Position 2100 is entry 52 of the raw park. Position 4095 adds all the deltas present; for a
  // cut park that is 300 deltas and 300 stubs.
  for (uint64_t position : {0u, 1u, 2047u, 2048u, 2100u, 4095u}) {
    SCOPED_TRACE(position);
    EXPECT_TRUE(prover.ReadLinePoint(file, static_cast<uint8_t>(endTable), position) ==
                Expected(endParks[position / 2048], end.stubBits, static_cast<uint32_t>(position % 2048)));
  }
  // The table above the end table must still decode with the standard layout.
  for (uint64_t position : {0u, 3u, 2047u}) {
    EXPECT_TRUE(prover.ReadLinePoint(file, static_cast<uint8_t>(endTable + 1), position) ==
                Expected(abovePark, above.stubBits, static_cast<uint32_t>(position)));
  }
}

// Each instance is named after its level, for example level5.
INSTANTIATE_TEST_SUITE_P(Levels, CompressedParksTest,
                         ::testing::Values(LevelCase{1, 2}, LevelCase{5, 2}, LevelCase{6, 2}, LevelCase{8, 3},
                                           LevelCase{9, 3}),
                         [](const auto& info) { return "level" + std::to_string(info.param.level); });

// One park in one table of an otherwise empty plot: what reading its positions
// gives, through the file and, for positions inside the park, from its bytes
// alone (no spare bytes after them, so the last stubs come from the park's end).
TEST(ReadLinePointTest, OneParkCases) {
  struct Case {
    std::string name;
    uint8_t k;
    int table;
    u128 first;
    size_t rawDeltas;                  // 0: FSE-coded deltas; else that many raw ones
    std::optional<DeltasField> field;  // the park's own when empty
    std::vector<uint64_t> positions;
    std::string error;  // the read's error text starts with it; empty: each position reads its sum
    size_t extraDeltas = 0;  // coded deltas past the park's 2047 (a damaged block)
  };
  const uint8_t k = 32;
  // The size error prints the whole 16-bit field, raw flag included: 0x8000 | 897 gives 33665. For
  // 0xFFFF, 0x7FFF data bytes are written, the raw length the field announces.
  const Case cases[] = {
      // 100-bit line points, 47-bit stubs: the sum carries into the high half.
      {"sum carries", 50, 3, (u128{0xABC} << 64) | 0xFFFFFFFFFFFFFF00ull, 0, {}, {0, 2047}, ""},
      {"raw deltas sum only what is present", k, 4, 987654321, 10, {}, {0, 5, 10, 11, 20, 2047}, ""},
      // Table 2's room is 896 bytes, the size field included.
      {"raw size up to the room", k, 2, 5, 0, DeltasField{0x8000 | 896, std::vector<uint8_t>(896, 1)}, {0}, ""},
      {"raw size past the room", k, 2, 5, 0, DeltasField{0x8000 | 897, std::vector<uint8_t>(897, 1)}, {0},
       "Invalid size for deltas: 33665"},
      {"coded size past the room", k, 2, 5, 0, DeltasField{897, std::vector<uint8_t>(897, 1)}, {0},
       "Invalid size for deltas: 897"},
      {"largest size", k, 2, 5, 0, DeltasField{0xFFFF, std::vector<uint8_t>(0x7FFF, 1)}, {0},
       "Invalid size for deltas: 65535"},
      // Index 0 needs no delta, yet the deltas are decoded.
      {"index zero with bad deltas", k, 5, 99, 0, DeltasField{3, {0x12, 0x34, 0x00}}, {0}, "Error (generic)"},
      {"index zero with no deltas", k, 5, 99, 0, DeltasField{0, {}}, {0}, "Src size is incorrect"},
      {"park past the end of the file", k, 1, 1, 0, {}, {2048}, "badbit or failbit after reading size 8 at position "},
      // Deltas are decoded up to the entry read: a block too long for the park
      // fails only for the last entry, which needs all 2047.
      {"a block too long, entries before the last", k, 3, 77, 0, {}, {0, 5, 2046}, "", 40},
      {"a block too long, the last entry", k, 3, 77, 0, {}, {2047}, "Destination buffer is too small", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    const Geometry g = Standard(c.k, c.table);
    // The seed is the table number, so each case gets its own park.
    Park park = RandomPark(c.table, g.stubBits, c.first);
    if (c.rawDeltas != 0) {
      park.raw = true;
      park.deltas.resize(c.rawDeltas);
    }
    // Only the written copy gets the extra coded deltas; Expected still sums the park's own 2047.
    Park written = park;
    written.deltas.resize(written.deltas.size() + c.extraDeltas, 1);
    // An explicit field replaces the park's encoded one but keeps its first line point and stubs.
    const std::vector<uint8_t> bytes = WritePark(c.k, g, park, c.field ? *c.field : FieldOf(written, g.r));
    const std::string path = WritePlot(dir, c.k, 0, {{c.table, bytes}});
    DiskProver prover(path);
    POSFile file(path);
    for (uint64_t position : c.positions) {
      SCOPED_TRACE(position);
      const uint8_t table = static_cast<uint8_t>(c.table);
      u128 fromBytes = 0;
      const std::string bytesError =
          position < kParkEntryCount ? InParkError(bytes, c.k, table, static_cast<uint32_t>(position), &fromBytes) : "";
      if (!c.error.empty()) {
        // rfind at 0 tests for a prefix: the file read may append more text, such as the position
        // for a read past the end.
        EXPECT_EQ(ReadError(path, table, position).rfind(c.error, 0), 0u) << ReadError(path, table, position);
        if (position < kParkEntryCount) {
          // The in-memory decode must give exactly the expected text.
          EXPECT_EQ(bytesError, c.error);
        }
        continue;
      }
      const u128 got = prover.ReadLinePoint(file, table, position);
      // Every successful position must match the expected sum, and the in-memory decode must
      // return the same value.
      EXPECT_TRUE(got == Expected(park, g.stubBits, static_cast<uint32_t>(position)));
      EXPECT_EQ(bytesError, "");
      EXPECT_TRUE(fromBytes == got);
      if (c.k == 50 && position == 2047) {
        EXPECT_GT(static_cast<uint64_t>(got >> 64), 0xABCu);  // the carry did happen
      }
    }
  }
}

TEST(LinePointInParkTest, BytesShorterThanTheirFieldsAreRefused) {
  const uint8_t k = 32;
  const Geometry g = Standard(k, 2);
  Park park = RandomPark(6, g.stubBits, 12);
  const std::vector<uint8_t> whole = WritePark(k, g, park, FieldOf(park, g.r));
  // Offset of the delta data: after the line point, the stubs and the 2-byte size field.
  const size_t dataAt = g.linePointBytes + g.stubsBytes + 2;
  // The size field is little-endian.
  const uint16_t dataLength = static_cast<uint16_t>(whole[dataAt - 2] | whole[dataAt - 1] << 8);
  auto first = [&](size_t n) { return std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n)); };
  // Exactly the bytes the fields announce are enough, with no spare bytes after them.
  EXPECT_EQ(InParkError(first(dataAt + dataLength), k, 2, 7), "");
  // Cut to nothing, one byte short of the size field's end, and one byte short of the data.
  for (size_t size : {size_t{0}, dataAt - 1, dataAt + dataLength - 1}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(InParkError(first(size), k, 2, 7), "Park shorter than its layout");
  }
}

TEST(ReadLinePointTest, UnsupportedLevelAndKAreRefusedBeforeReading) {
  testkit::TempDir dir;
  // Level 10 has no record: its end table (3) is refused, table 2 keeps the standard layout.
  const uint8_t k = 32;
  const Geometry g = Standard(k, 2);
  Park park = RandomPark(5, g.stubBits, 31);
  // Level 10's end table is 3, since EndTable gives 3 from level 8 on; only table 2 is written.
  const std::string level10 = WritePlot(dir, k, 10, {{2, WritePark(k, g, park, FieldOf(park, g.r))}});
  EXPECT_EQ(ReadError(level10, 3, 0), "Unsupported compression level: 10");
  EXPECT_EQ(ReadError(level10, 2, 0), "");
  const std::string level200 = WritePlot(dir, k, 200, {});
  EXPECT_EQ(ReadError(level200, 3, 0), "Unsupported compression level: 200");

  // (k = 0 and k above 64 already fail to open.)
  for (uint8_t badK : {1, 2, 3, 61, 64}) {
    SCOPED_TRACE(static_cast<int>(badK));
    const std::string path = WritePlot(dir, badK, 0, {});
    EXPECT_EQ(ReadError(path, 1, 0), "Unsupported k: " + std::to_string(badK));
  }
  // A compressed end table does not depend on k - 3.
  const std::string smallK = WritePlot(dir, 3, 1, {});
  EXPECT_EQ(ReadError(smallK, 1, 0), "Unsupported k: 3");
  EXPECT_EQ(ReadError(smallK, 2, 0).rfind("badbit or failbit after reading size", 0), 0u);
}

TEST(ParkLayoutTest, LevelRecordsAndTheirDerivedColumns) {
  struct Row {
    uint32_t level, entryBits, stubBits;
    uint64_t parkBytes;
    double r;
    uint32_t stubsBytes, roomAtK32;
  };
  // Derived columns at k = 32: stubsBytes = (2047 * stubBits + 7) / 8, and room = parkBytes - 8 -
  // stubsBytes. For level 6: 8-bit stubs take 2047 bytes, and 3273 - 8 - 2047 = 1218.
  const Row rows[] = {{1, 16, 29, 8336, 2.51, 7421, 907}, {2, 15, 25, 7360, 3.44, 6397, 955},
                      {3, 14, 21, 6352, 4.36, 5374, 970}, {4, 13, 16, 5325, 9.3, 4094, 1223},
                      {5, 12, 12, 4300, 9.3, 3071, 1221}, {6, 11, 8, 3273, 9.1, 2047, 1218},
                      {7, 10, 4, 2250, 8.6, 1024, 1218},  {8, 9, 4, 6350, 8.6, 1024, 5318},
                      {9, 8, 30, 8808, 4.54, 7677, 1123}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    const CompressionLevelInfo info = LevelInfoFor(row.level);
    EXPECT_EQ(info.entryBits, row.entryBits);
    EXPECT_EQ(info.stubBits, row.stubBits);
    EXPECT_EQ(info.parkBytes, row.parkBytes);
    EXPECT_EQ(info.ansR, row.r);
    const ParkLayout layout = ParkLayoutFor(32, static_cast<uint8_t>(row.level), EndTable(row.level));
    EXPECT_EQ(layout.stubsBytes, row.stubsBytes);
    EXPECT_EQ(layout.deltasRoom, row.roomAtK32);
    EXPECT_EQ(layout.parkBytes, row.parkBytes);
  }
  // Level 0 and any level without a record give all zeros.
  for (uint32_t level : {0u, 10u, 255u, 4000000000u}) {
    const CompressionLevelInfo info = LevelInfoFor(level);
    EXPECT_EQ(info.entryBits, 0u);
    EXPECT_EQ(info.stubBits, 0u);
    EXPECT_EQ(info.parkBytes, 0u);
    EXPECT_EQ(info.ansR, 0.0);
  }
  // Standard parks at k = 32.
  EXPECT_EQ(ParkLayoutFor(32, 0, 1).parkBytes, 8862u);
  EXPECT_EQ(ParkLayoutFor(32, 0, 2).parkBytes, 8325u);
  EXPECT_EQ(ParkLayoutFor(32, 0, 6).ansR, 2.45);
  // Level 8's end table is 3, so table 2 keeps the standard 8325 bytes.
  EXPECT_EQ(ParkLayoutFor(32, 8, 2).parkBytes, 8325u);  // below level 8's end table: standard
}

TEST(ParkLayoutTest, EndTableAndCompressedLinePointBits) {
  EXPECT_EQ(EndTable(0), 1);
  EXPECT_EQ(EndTable(1), 2);
  EXPECT_EQ(EndTable(7), 2);
  EXPECT_EQ(EndTable(8), 3);
  EXPECT_EQ(EndTable(9), 3);
  // Every level from 8 up gives end table 3.
  EXPECT_EQ(EndTable(255), 3);

  EXPECT_EQ(CompressedLinePointBits(0), 64u);
  EXPECT_EQ(CompressedLinePointBits(1), 61u);
  EXPECT_EQ(CompressedLinePointBits(7), 37u);
  EXPECT_EQ(CompressedLinePointBits(8), 33u);
  EXPECT_EQ(CompressedLinePointBits(9), 61u);
  // Levels without a record fall below zero in 32-bit arithmetic: 4294967293 is 2^32 - 3.
  EXPECT_EQ(CompressedLinePointBits(10), 4294967293u);
  EXPECT_EQ(CompressedLinePointBits(13), 4294967293u);
}

// Keeps x below 2^63 so that x * (x - 1) cannot overflow 128 bits.
u128 Triangle(u128 x) { return x * (x - 1) / 2; }  // x < 2^63 here

TEST(LinePointToPairTest, EdgeValues) {
  using P = std::pair<uint64_t, uint64_t>;
  // 0 is both T(1) and T(0). The largest x wins, so x = 1; T(2) = 1 gives (2, 0), and 3 = T(3)
  // gives (3, 0).
  EXPECT_EQ(LinePointToPair(0), P(1, 0));
  EXPECT_EQ(LinePointToPair(1), P(2, 0));
  EXPECT_EQ(LinePointToPair(2), P(2, 1));
  EXPECT_EQ(LinePointToPair(3), P(3, 0));

  // For each x, T(x) gives y = 0, T(x) + x - 1 gives the largest y for that x, and one below T(x)
  // falls back to x - 1 with y = x - 2.
  for (uint64_t x : {3ull, 1000ull, (1ull << 32) + 7, (1ull << 62) - 1}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(LinePointToPair(Triangle(x)), P(x, 0));
    EXPECT_EQ(LinePointToPair(Triangle(x) + x - 1), P(x, x - 1));
    EXPECT_EQ(LinePointToPair(Triangle(x) - 1), P(x - 1, x - 2));
  }

  // Near 2^64, c(c-1) alone would overflow 128 bits.
  const uint64_t max = ~0ull;
  // max is odd, so max / 2 is exactly (2^64 - 2) / 2, and the product stays within 128 bits.
  const u128 tMax = u128{max} * (max / 2);  // (2^64 - 1)(2^64 - 2) / 2
  EXPECT_EQ(LinePointToPair(tMax), P(max, 0));
  EXPECT_EQ(LinePointToPair(tMax + 12345), P(max, 12345));
  EXPECT_EQ(LinePointToPair(tMax - 1), P(max - 1, max - 2));
  const u128 top = ~u128{0};
  // x is capped at the largest 64-bit value, so y is the distance to tMax cut to 64 bits.
  EXPECT_EQ(LinePointToPair(top), P(max, static_cast<uint64_t>(top - tMax)));
}

}  // namespace
}  // namespace kestrane::prover
