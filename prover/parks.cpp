#include "prover/parks.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "prover/ans_cache.h"
#include "prover/coding.h"
#include "prover/pos_file.h"

namespace kestrane::prover {

namespace {

constexpr CompressionLevelInfo kLevelInfo[kMaxCompressionLevel + 1] = {
    {0, 0, 0, 0},          {16, 29, 8336, 2.51}, {15, 25, 7360, 3.44}, {14, 21, 6352, 4.36},
    {13, 16, 5325, 9.3},   {12, 12, 4300, 9.3},  {11, 8, 3273, 9.1},   {10, 4, 2250, 8.6},
    {9, 4, 6350, 8.6},     {8, 30, 8808, 4.54},
};

// T(c) = c(c-1)/2 without overflow: the even factor is halved first.
unsigned __int128 Triangle(uint64_t c) {
  if (c % 2 == 0) return static_cast<unsigned __int128>(c / 2) * (c - 1);
  return static_cast<unsigned __int128>(c) * ((c - 1) / 2);
}

}  // namespace

CompressionLevelInfo LevelInfoFor(uint32_t level) {
  if (level == 0 || level > kMaxCompressionLevel) return {0, 0, 0, 0};
  return kLevelInfo[level];
}

uint32_t CompressedLinePointBits(uint32_t level) {
  if (level == 0) return 64;
  const uint32_t m = level <= 8 ? 1 : level <= 12 ? 2 : 3;
  return LevelInfoFor(level).entryBits * 2u * m * 2u - 3u;
}

uint8_t EndTable(uint32_t compressionLevel) {
  if (compressionLevel == 0) return 1;
  return compressionLevel > 7 ? 3 : 2;
}

ParkLayout ParkLayoutFor(uint8_t k, uint8_t compressionLevel, uint8_t table) {
  if (table < 1 || table > 6) throw std::invalid_argument("Invalid table: " + std::to_string(table));
  const uint32_t linePointBytes = static_cast<uint32_t>(ByteAlign(2u * k));
  ParkLayout layout{};
  if (compressionLevel != 0 && table == EndTable(compressionLevel)) {
    if (compressionLevel > kMaxCompressionLevel) {
      throw std::invalid_argument("Unsupported compression level: " + std::to_string(compressionLevel));
    }
    const CompressionLevelInfo info = LevelInfoFor(compressionLevel);
    layout.parkBytes = static_cast<uint32_t>(info.parkBytes);
    layout.stubBits = info.stubBits;
    layout.stubsBytes = static_cast<uint32_t>(ByteAlign(uint64_t{kParkDeltaCount} * layout.stubBits));
    // Wraps for a k too large for the record; the deltas length is capped at 15 bits anyway.
    layout.deltasRoom = layout.parkBytes - linePointBytes - layout.stubsBytes;
    layout.ansR = info.ansR;
    return layout;
  }
  // No stub bits at all, or more than any supported k gives: refused before any read.
  if (k <= 3 || k - 3u > kMaxStubBits) throw std::invalid_argument("Unsupported k: " + std::to_string(k));
  layout.stubBits = k - 3u;
  layout.stubsBytes = static_cast<uint32_t>(ByteAlign(uint64_t{kParkDeltaCount} * layout.stubBits));
  layout.deltasRoom = table == 1 ? kTable1DeltasRoom : kOtherTablesDeltasRoom;
  layout.parkBytes = linePointBytes + layout.stubsBytes + layout.deltasRoom;
  layout.ansR = kTableDeltaR[table];
  return layout;
}

namespace {

// The delta data length of a park's size field (the low 15 bits, or the whole
// field when the raw flag is clear), checked against the room the layout leaves.
uint64_t CheckedDeltasLength(uint16_t field, const ParkLayout& layout) {
  if ((field & 0x7FFFu) > layout.deltasRoom) {
    throw std::invalid_argument("Invalid size for deltas: " + std::to_string(field));
  }
  return (field & 0x8000u) ? (field & 0x7FFFu) : field;
}

}  // namespace

uint64_t ParkBufferSize(uint8_t k, const ParkLayout& layout) {
  // The size field holds at most 15 bits of length, whatever the room says.
  const uint64_t maxData = std::min<uint64_t>(layout.deltasRoom, 0x7FFF);
  return ByteAlign(2u * uint64_t{k}) + layout.stubsBytes + 2 + maxData + kParkSpareBytes;
}

std::vector<uint8_t> ReadPark(POSFile& file, uint64_t start, uint8_t k, const ParkLayout& layout) {
  SeekOrThrow(file, start);

  // The park's fields in file order: first line point, stubs, size field, delta data.
  const uint64_t linePointBytes = ByteAlign(2u * uint64_t{k});
  const uint64_t sizeAt = linePointBytes + layout.stubsBytes;
  const uint64_t dataAt = sizeAt + 2;
  std::vector<uint8_t> park(ParkBufferSize(k, layout), 0);
  const uint64_t maxData = park.size() - kParkSpareBytes - dataAt;

  // One read covers the whole park in the usual case.
  const uint64_t got = file.ReadUpTo(park.data(), dataAt + maxData);
  uint64_t dataLength = 0;
  if (!file.Failed() && got >= dataAt) dataLength = CheckedDeltasLength(DecodeLE16(park.data() + sizeAt), layout);
  if (file.Failed() || got < dataAt || got < dataAt + dataLength) {
    // Near the end of the file: read field by field, so a short file fails
    // with the message of the field it ends in.
    std::fill(park.begin(), park.end(), 0);
    SeekOrThrow(file, start);
    ReadOrThrow(file, park.data(), linePointBytes);
    ReadOrThrow(file, park.data() + linePointBytes, layout.stubsBytes);
    ReadOrThrow(file, park.data() + sizeAt, 2);
    dataLength = CheckedDeltasLength(DecodeLE16(park.data() + sizeAt), layout);
    ReadOrThrow(file, park.data() + dataAt, dataLength);
  }
  return park;
}

unsigned __int128 LinePointInPark(std::span<const uint8_t> park, uint8_t k, const ParkLayout& layout, uint32_t index) {
  const uint64_t linePointBits = 2u * uint64_t{k};
  const uint64_t linePointBytes = ByteAlign(linePointBits);
  const uint64_t sizeAt = linePointBytes + layout.stubsBytes;
  const uint64_t dataAt = sizeAt + 2;
  if (park.size() < dataAt) throw std::invalid_argument("Park shorter than its layout");
  const uint16_t field = DecodeLE16(park.data() + sizeAt);
  const uint64_t dataLength = CheckedDeltasLength(field, layout);
  if (park.size() < dataAt + dataLength) throw std::invalid_argument("Park shorter than its layout");

  // First line point: the first 2k bits of its field. Beyond 128 bits only the
  // low 128 bits are kept (a compressed layout does not limit k).
  unsigned __int128 firstLinePoint = 0;
  for (uint64_t i = 0; i < linePointBytes; ++i) firstLinePoint = (firstLinePoint << 8) | park[i];
  firstLinePoint >>= 8 * linePointBytes - linePointBits;
  // The stubs run on into the size field and the deltas, so with the spare
  // bytes of a read park every stub is one 8-byte load.
  const std::span<const uint8_t> stubs = park.subspan(linePointBytes);

  const bool raw = field & 0x8000u;
  std::vector<uint8_t> decoded;
  std::span<const uint8_t> deltas = park.subspan(dataAt, dataLength);
  if (!raw) {
    decoded = DecodeDeltasAns(deltas, static_cast<int32_t>(kParkDeltaCount), layout.ansR);
    deltas = decoded;
  }

  const uint32_t count = index < deltas.size() ? index : static_cast<uint32_t>(deltas.size());
  const uint32_t s = layout.stubBits;
  uint64_t deltaSum = 0;
  uint64_t stubSum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    deltaSum += deltas[i];
    stubSum += DecodeBitsBE(stubs, uint64_t{i} * s, s);
  }
  return firstLinePoint + (static_cast<unsigned __int128>(deltaSum) << s) + stubSum;
}

unsigned __int128 ReadLinePoint(POSFile& file, const PlotHeader& header, uint8_t table, uint64_t position) {
  const uint64_t parkIndex = position / kParkEntryCount;
  const uint32_t index = static_cast<uint32_t>(position % kParkEntryCount);
  const ParkLayout layout = ParkLayoutFor(header.k, header.compressionLevel, table);
  const uint64_t start = header.tablePointers[table] + uint64_t{layout.parkBytes} * parkIndex;
  const std::vector<uint8_t> park = ReadPark(file, start, header.k, layout);
  return LinePointInPark(park, header.k, layout, index);
}

std::pair<uint64_t, uint64_t> LinePointToPair(unsigned __int128 linePoint) {
  uint64_t x = 0;
  for (int b = 63; b >= 0; --b) {
    const uint64_t c = x + (uint64_t{1} << b);
    if (Triangle(c) <= linePoint) x = c;
  }
  return {x, static_cast<uint64_t>(linePoint - Triangle(x))};
}

}  // namespace kestrane::prover
