/*
 * Serializes a PlotContent into a plot file image. Check validates the shared fields first.
 * BuildPlot then writes the header and reserves an 80-byte block for ten big-endian table
 * pointers. It appends line-point parks for tables 1 to 6, table-7 parks, C1 and C2 checkpoint
 * entries and FSE-coded C3 parks, then patches the pointer block with the offsets it recorded.
 * GeometryFor picks each table's park shape, using the compression-level layout only for a
 * compressed plot's end table, and every refusal throws std::invalid_argument prefixed with "plot
 * writer: ".
 */
#include "testing/plot_writer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>

#include "prover/parks.h"  // layout constants: R per table, level records, deltas rooms
#include "testing/fse_encoder.h"

namespace kestrane::testkit {

namespace {

using uint128 = unsigned __int128;

constexpr uint64_t kEntriesPerPark = 2048;
constexpr uint64_t kCheckpointSpacing = 10000;
constexpr unsigned kMaxDelta = 254;     // 255 marks a bad delta
constexpr unsigned kMaxC3Delta = 115;   // R = 1.0 has 116 symbols
constexpr double kC3R = 1.0;

[[noreturn]] void Refuse(const std::string& why) { throw std::invalid_argument("plot writer: " + why); }

// Rounds bits up to whole bytes: 40 bits give 5, 17 bits give 3.
uint64_t Bytes(uint64_t bits) { return (bits + 7) / 8; }

// Emits the low width bytes of v, most significant first; higher bytes of v are dropped.
void PutBE(std::vector<uint8_t>& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutLE(std::vector<uint8_t>& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes value as bits [start, start + width) of a zeroed big-endian field.
void SetBits(uint8_t* field, uint64_t start, unsigned width, uint128 value) {
  // Bits are ORed in, so the field must start zeroed; field bit 0 is the top bit of byte 0.
  // Example: start 3, width 2, value 0b10 sets 0x10 in field[0].
  for (unsigned i = 0; i < width; ++i) {
    if ((value >> (width - 1 - i)) & 1) {
      const uint64_t bit = start + i;
      field[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
    }
  }
}

// A k-bit value in the first k bits of a ceil(k/8)-byte entry.
void PutEntry(std::vector<uint8_t>& out, uint64_t value, uint8_t k) {
  // Example: k = 20 appends 3 bytes holding the value in the top 20 bits, with the low 4 bits
  // zero.
  const size_t at = out.size();
  out.resize(at + Bytes(k), 0);
  SetBits(out.data() + at, 0, k, value);
}

// Shape of one line-point park: total size, stub width, bytes of the 2047 packed stubs, room for
// the two-byte size field plus deltas, and the R value used to code deltas.
struct Geometry {
  uint64_t parkBytes;
  unsigned stubBits;
  uint64_t stubsBytes;
  uint64_t deltasRoom;  // size field included
  double r;
};

// Level 0 keeps table 1 as the end table, levels 1 to 7 start at table 2, and higher levels start
// at table 3.
uint8_t EndTableOf(uint8_t level) { return level == 0 ? 1 : level <= 7 ? 2 : 3; }

Geometry GeometryFor(const PlotContent& c, uint8_t table) {
  // Each park stores its first line point whole, in 2k bits.
  const uint64_t firstBytes = Bytes(2u * c.k);
  Geometry g{};
  if (c.compressionLevel != 0 && table == EndTableOf(c.compressionLevel)) {
    const prover::CompressionLevelInfo info = prover::LevelInfoFor(c.compressionLevel);
    if (info.parkBytes == 0) Refuse("no park layout for compression level " + std::to_string(c.compressionLevel));
    g.parkBytes = info.parkBytes;
    g.stubBits = info.stubBits;
    // A park of 2048 entries holds one full point and 2047 stubs.
    g.stubsBytes = Bytes(uint64_t{2047} * g.stubBits);
    // Two bytes must remain for the size field, so a level park too small for k is refused before
    // deltasRoom is derived.
    if (g.parkBytes < firstBytes + g.stubsBytes + 2) Refuse("level park too small for k");
    g.deltasRoom = g.parkBytes - firstBytes - g.stubsBytes;
    g.r = info.ansR;
  } else {
    if (c.k < 4) Refuse("k below 4 leaves no stub bits");
    // Standard parks keep the low k-3 bits of each gap as a stub; k = 20 gives 17-bit stubs and
    // Bytes(2047*17) = 4350 stub bytes.
    g.stubBits = c.k - 3u;
    g.stubsBytes = Bytes(uint64_t{2047} * g.stubBits);
    g.deltasRoom = table == 1 ? prover::kTable1DeltasRoom : prover::kOtherTablesDeltasRoom;
    // The standard park size is derived from first point, stubs and the table's delta room rather
    // than looked up.
    g.parkBytes = firstBytes + g.stubsBytes + g.deltasRoom;
    g.r = prover::kTableDeltaR[table];
  }
  return g;
}

void WriteLinePointParks(std::vector<uint8_t>& out, const PlotContent& c, uint8_t table) {
  const std::vector<uint128>& points = c.linePoints[table - 1];
  const std::string name = "table " + std::to_string(table);
  // Empty tables write nothing; this is how tables below a compressed end table are left out.
  if (points.empty()) return;
  const Geometry g = GeometryFor(c, table);
  const unsigned lpBits = 2u * c.k;
  const uint64_t firstBytes = Bytes(lpBits);
  for (size_t i = 0; i < points.size(); ++i) {
    // The shift is guarded for 2k >= 128; ascending order keeps every difference below
    // non-negative.
    if (lpBits < 128 && points[i] >> lpBits != 0) Refuse(name + ": line point wider than 2k bits");
    if (i > 0 && points[i] < points[i - 1]) Refuse(name + ": line points not ascending");
  }
  for (size_t start = 0; start < points.size(); start += kEntriesPerPark) {
    const size_t n = std::min<size_t>(kEntriesPerPark, points.size() - start);
    std::vector<uint8_t> park(g.parkBytes, 0);
    // The first point is stored in full; later entries are stored as differences from their
    // predecessor.
    SetBits(park.data(), 0, lpBits, points[start]);
    std::vector<uint8_t> deltas;
    for (size_t j = 1; j < n; ++j) {
      const uint128 d = points[start + j] - points[start + j - 1];
      // A difference splits into a stub (its low stubBits bits) and a delta (the rest). Example:
      // stubBits 17 and difference 300000 give delta 2 and stub 37856.
      const uint128 delta = d >> g.stubBits;
      if (delta > kMaxDelta) Refuse(name + ": line-point delta above 254 at entry " + std::to_string(start + j));
      // Stub j-1 occupies bits [(j-1)*stubBits, j*stubBits) of the area after the first point.
      SetBits(park.data() + firstBytes, (j - 1) * g.stubBits, g.stubBits, d & ((uint128{1} << g.stubBits) - 1));
      deltas.push_back(static_cast<uint8_t>(delta));
    }
    uint8_t* sizeField = park.data() + firstBytes + g.stubsBytes;
    // dataRoom excludes the little-endian two-byte size field that precedes the deltas.
    const uint64_t dataRoom = g.deltasRoom - 2;
    if (c.rawDeltasWhenTheyFit && deltas.size() <= dataRoom) {
      // Bit 15 of the size marks raw deltas; 2047 raw deltas give 0x87FF.
      const uint16_t size = static_cast<uint16_t>(0x8000u | deltas.size());
      sizeField[0] = static_cast<uint8_t>(size);
      sizeField[1] = static_cast<uint8_t>(size >> 8);
      std::copy(deltas.begin(), deltas.end(), sizeField + 2);
    } else {
      // The coder needs two symbols; a zero tail decodes as the absent deltas would.
      while (deltas.size() < 2) deltas.push_back(0);
      const std::vector<uint8_t> coded = EncodeDeltasAns(deltas, g.r);
      // A coded size of 0x8000 or more would set the raw flag, so it is refused along with sizes
      // over the room.
      if (coded.size() > dataRoom || coded.size() >= 0x8000) {
        Refuse(name + ": coded deltas of park " + std::to_string(start / kEntriesPerPark) + " take " +
               std::to_string(coded.size()) + " bytes, room is " + std::to_string(dataRoom));
      }
      sizeField[0] = static_cast<uint8_t>(coded.size());
      sizeField[1] = static_cast<uint8_t>(coded.size() >> 8);
      std::copy(coded.begin(), coded.end(), sizeField + 2);
    }
    // Every park is written at full parkBytes, even a last park with fewer than 2048 entries; its
    // unused stubs stay zero.
    out.insert(out.end(), park.begin(), park.end());
  }
}

void WriteTable7Parks(std::vector<uint8_t>& out, const PlotContent& c) {
  // Positions are packed back to back in k+1 bits each, so a full park of 2048 entries is
  // (k+1)*256 bytes.
  const unsigned bits = c.k + 1u;
  const uint64_t parkBytes = uint64_t{bits} * kEntriesPerPark / 8;
  for (size_t start = 0; start < c.table6Positions.size(); start += kEntriesPerPark) {
    std::vector<uint8_t> park(parkBytes, 0);
    // The last park is still full size; its unused entries stay zero.
    const size_t n = std::min<size_t>(kEntriesPerPark, c.table6Positions.size() - start);
    for (size_t j = 0; j < n; ++j) {
      const uint64_t v = c.table6Positions[start + j];
      if (bits < 64 && v >> bits != 0) Refuse("table 7: position wider than k+1 bits");
      SetBits(park.data(), j * bits, bits, v);
    }
    out.insert(out.end(), park.begin(), park.end());
  }
}

void WriteC3Parks(std::vector<uint8_t>& out, const PlotContent& c) {
  // C3 park size depends only on k: 10000 bytes below k = 20, and 3000 from 20 up.
  const uint64_t parkBytes = c.k < 20 ? 10000 : 3000;
  const std::vector<uint64_t>& f7 = c.f7;
  // One C3 park per 10000 f7 values, matching the C1 spacing; each park codes the deltas after its
  // checkpoint value, which lives in C1.
  for (size_t start = 0; start < f7.size(); start += kCheckpointSpacing) {
    const size_t n = std::min<size_t>(kCheckpointSpacing, f7.size() - start);
    std::vector<uint8_t> deltas;
    for (size_t j = 1; j < n; ++j) {
      // Check has made f7 ascending, so each difference is non-negative.
      const uint64_t d = f7[start + j] - f7[start + j - 1];
      if (d > kMaxC3Delta) Refuse("C3: f7 delta above 115 at position " + std::to_string(start + j));
      deltas.push_back(static_cast<uint8_t>(d));
    }
    while (deltas.size() < 2) deltas.push_back(0);
    const std::vector<uint8_t> coded = EncodeDeltasAns(deltas, kC3R);
    if (coded.size() > parkBytes - 2) {
      Refuse("C3: coded park " + std::to_string(start / kCheckpointSpacing) + " takes " +
             std::to_string(coded.size()) + " bytes, room is " + std::to_string(parkBytes - 2));
    }
    std::vector<uint8_t> park;
    // Unlike line-point parks, C3 uses a big-endian size prefix, and the park is zero-padded to
    // parkBytes.
    PutBE(park, coded.size(), 2);
    park.insert(park.end(), coded.begin(), coded.end());
    park.resize(parkBytes, 0);
    out.insert(out.end(), park.begin(), park.end());
  }
}

void Check(const PlotContent& c) {
  // Checks fields that every table depends on before writing starts; line-point width, order and
  // delta limits are checked per table while parks are built.
  if (c.version != 1 && c.version != 2) Refuse("format version must be 1 or 2");
  if (c.version == 1 && c.compressionLevel != 0) Refuse("version 1 plots carry no compression level");
  if (c.k < 4 || c.k > 63) Refuse("k must be 4 to 63");
  if (c.memo.size() > 0xffff) Refuse("memo longer than 65535 bytes");
  if (c.f7.empty()) Refuse("table 7 needs at least one entry");
  if (c.f7.size() != c.table6Positions.size()) Refuse("f7 values and table-6 positions differ in number");
  for (size_t i = 0; i < c.f7.size(); ++i) {
    // k is at most 63 by this point, so the shift is defined.
    if (c.f7[i] >> c.k != 0) Refuse("f7 value wider than k bits");
    if (i > 0 && c.f7[i] < c.f7[i - 1]) Refuse("f7 values not ascending");
  }
  const uint8_t endTable = EndTableOf(c.compressionLevel);
  // Only a compressed level raises the end table above 1, so this loop runs only for compressed
  // plots.
  for (uint8_t t = 1; t < endTable; ++t) {
    if (!c.linePoints[t - 1].empty()) Refuse("table " + std::to_string(t) + " lies below the end table");
  }
}

}  // namespace

std::vector<uint8_t> BuildPlot(const PlotContent& c, PlotLayout* layoutOut) {
  Check(c);
  std::vector<uint8_t> out;
  if (c.version == 1) {
    const std::string magic = "Proof of Space Plot";
    out.insert(out.end(), magic.begin(), magic.end());
  } else {
    const std::string magic = "PLOT";
    out.insert(out.end(), magic.begin(), magic.end());
    // Version 2 follows its magic with a little-endian format version of 2.
    PutLE(out, 2, 4);
  }
  // After the magic come the id, one byte of k, the length-prefixed format string in version 1
  // only, and the memo with a big-endian length.
  out.insert(out.end(), c.id.begin(), c.id.end());
  out.push_back(c.k);
  if (c.version == 1) {
    const std::string format = "v1.0";
    PutBE(out, format.size(), 2);
    out.insert(out.end(), format.begin(), format.end());
  }
  PutBE(out, c.memo.size(), 2);
  out.insert(out.end(), c.memo.begin(), c.memo.end());
  // Version 2 then adds a little-endian flag word and, when the level is nonzero, the level byte.
  if (c.version == 2) {
    if (c.compressionLevel != 0) {
      PutLE(out, 1, 4);
      out.push_back(c.compressionLevel);
    } else {
      PutLE(out, 0, 4);
    }
  }
  // Ten 8-byte pointers are reserved here and filled in once every table's offset is known.
  const size_t pointersAt = out.size();
  out.resize(out.size() + 80, 0);

  PlotLayout layout;
  for (uint8_t t = 1; t <= 6; ++t) {
    layout.tablePointers[t] = out.size();
    WriteLinePointParks(out, c, t);
  }
  layout.tablePointers[7] = out.size();
  WriteTable7Parks(out, c);

  // C1: every 10000th f7, then a zero entry that ends the walk.
  layout.tablePointers[8] = out.size();
  std::vector<uint64_t> c1;
  // Example: 25000 f7 values give C1 entries f7[0], f7[10000] and f7[20000], followed by the zero
  // terminator.
  for (size_t i = 0; i < c.f7.size(); i += kCheckpointSpacing) c1.push_back(c.f7[i]);
  for (uint64_t v : c1) PutEntry(out, v, c.k);
  PutEntry(out, 0, c.k);

  // C2: every 10000th C1 entry, then one more that the reader never loads.
  layout.tablePointers[9] = out.size();
  std::vector<uint64_t> c2;
  for (size_t i = 0; i < c1.size(); i += kCheckpointSpacing) c2.push_back(c1[i]);
  // Check refuses an empty f7, so c1 and c2 are non-empty and back() is defined.
  c2.push_back(c2.back());
  for (uint64_t v : c2) PutEntry(out, v, c.k);

  layout.tablePointers[10] = out.size();
  WriteC3Parks(out, c);

  for (int slot = 1; slot <= 10; ++slot) {
    for (int i = 0; i < 8; ++i) {
      // Slot s is stored big-endian at pointersAt + 8*(s-1).
      out[pointersAt + 8 * (slot - 1) + i] = static_cast<uint8_t>(layout.tablePointers[slot] >> (56 - 8 * i));
    }
  }
  layout.fileSize = out.size();
  if (layoutOut != nullptr) *layoutOut = layout;
  return out;
}

PlotLayout WritePlot(const std::string& path, const PlotContent& content) {
  PlotLayout layout;
  const std::vector<uint8_t> bytes = BuildPlot(content, &layout);
  // trunc replaces any existing file, and write or close failures surface in the stream state
  // tested after close.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw std::runtime_error("plot writer: cannot write " + path);
  return layout;
}

}  // namespace kestrane::testkit
