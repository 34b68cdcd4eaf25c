#include "prover/parks.h"

#include <algorithm>
#include <cstring>
#include <optional>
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

std::span<const uint8_t> ReadPark(POSFile& file, uint64_t start, uint8_t k, const ParkLayout& layout,
                                  std::vector<uint8_t>& buffer) {
  SeekOrThrow(file, start);

  // The park's fields in file order: first line point, stubs, size field, delta data.
  const uint64_t linePointBytes = ByteAlign(2u * uint64_t{k});
  const uint64_t sizeAt = linePointBytes + layout.stubsBytes;
  const uint64_t dataAt = sizeAt + 2;
  const uint64_t size = ParkBufferSize(k, layout);
  // Bytes past what a park's read fills are left from an earlier park: stubs
  // are read through 8-byte windows that may reach them, and keep none of their bits.
  if (buffer.size() < size) buffer.resize(size);
  uint8_t* park = buffer.data();
  const uint64_t maxData = size - kParkSpareBytes - dataAt;

  // One read covers the whole park in the usual case.
  const uint64_t got = file.ReadUpTo(park, dataAt + maxData);
  uint64_t dataLength = 0;
  if (!file.Failed() && got >= dataAt) dataLength = CheckedDeltasLength(DecodeLE16(park + sizeAt), layout);
  if (file.Failed() || got < dataAt || got < dataAt + dataLength) {
    // Near the end of the file: read field by field, so a short file fails
    // with the message of the field it ends in.
    SeekOrThrow(file, start);
    ReadOrThrow(file, park, linePointBytes);
    ReadOrThrow(file, park + linePointBytes, layout.stubsBytes);
    ReadOrThrow(file, park + sizeAt, 2);
    dataLength = CheckedDeltasLength(DecodeLE16(park + sizeAt), layout);
    ReadOrThrow(file, park + dataAt, dataLength);
  }
  return {park, size};
}

namespace {

// The sum of the bytes, eight at a time.
uint64_t ByteSum(std::span<const uint8_t> bytes) {
  constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
  uint64_t sum = 0;
  size_t i = 0;
  // Pairs of bytes add into four 16-bit lanes, then the lanes into one: 32
  // words of 8 bytes keep even the total of all lanes below 2^16.
  while (bytes.size() - i >= 8) {
    const size_t words = std::min<size_t>((bytes.size() - i) / 8, 32);
    uint64_t lanes = 0;
    for (size_t w = 0; w < words; ++w, i += 8) {
      const uint64_t v = DecodeLE64(bytes.data() + i);
      lanes += (v & kLowBytes) + ((v >> 8) & kLowBytes);
    }
    sum += (lanes * 0x0001000100010001ull) >> 48;
  }
  for (; i < bytes.size(); ++i) sum += bytes[i];
  return sum;
}

// The sum of stubs [from, to) of width s (1 to kMaxStubBits) packed from the
// start of stubs; each stub is one 8-byte load while its window lies inside.
uint64_t StubSum(std::span<const uint8_t> stubs, uint32_t s, uint32_t from, uint32_t to) {
  uint64_t sum = 0;
  uint32_t i = from;
  if (stubs.size() >= 8) {
    // The stubs whose 8-byte window starts at or before the last full window.
    const uint64_t lastWindow = stubs.size() - 8;
    const uint32_t fast = static_cast<uint32_t>(std::min<uint64_t>(to, (lastWindow * 8) / s + 1));
    uint64_t bit = uint64_t{i} * s;
    for (; i < fast; ++i, bit += s) sum += (DecodeBE64(stubs.data() + bit / 8) << (bit % 8)) >> (64 - s);
  }
  for (; i < to; ++i) sum += DecodeBitsBE(stubs, uint64_t{i} * s, s);
  return sum;
}

}  // namespace

void LinePointsInPark(std::span<const uint8_t> park, uint8_t k, const ParkLayout& layout,
                      std::span<const uint32_t> indices, std::span<unsigned __int128> out) {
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

  // Coded deltas are decoded up to the last index only: entries past it need
  // none, and their damage goes unseen.
  const uint32_t lastIndex = indices.empty() ? 0 : indices.back();
  std::span<const uint8_t> deltas = park.subspan(dataAt, dataLength);
  std::optional<DeltaDecoder> decoder;
  uint8_t decoded[kParkDeltaCount];
  if ((field & 0x8000u) == 0) {
    decoder.emplace(deltas, static_cast<int32_t>(kParkDeltaCount), layout.ansR);
    const uint32_t needed = std::min(lastIndex, kParkDeltaCount);
    decoder->Next(decoded, needed);
    deltas = std::span<const uint8_t>(decoded, needed);
  }

  const uint32_t s = layout.stubBits;
  uint64_t deltaSum = 0;
  uint64_t stubSum = 0;
  uint32_t summed = 0;
  for (size_t n = 0; n < indices.size(); ++n) {
    // A short raw park sums only the deltas it has, and as many stubs.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(indices[n], deltas.size()));
    if (count > summed) {
      const std::span<const uint8_t> added = deltas.subspan(summed, count - summed);
      if (decoder && std::memchr(added.data(), 255, added.size()) != nullptr) decoder->RejectBadDelta();
      deltaSum += ByteSum(added);
      stubSum += s == 0 ? 0 : StubSum(stubs, s, summed, count);
      summed = count;
    }
    out[n] = firstLinePoint + (static_cast<unsigned __int128>(deltaSum) << s) + stubSum;
  }
}

unsigned __int128 LinePointInPark(std::span<const uint8_t> park, uint8_t k, const ParkLayout& layout, uint32_t index) {
  unsigned __int128 linePoint = 0;
  LinePointsInPark(park, k, layout, std::span<const uint32_t>(&index, 1), std::span<unsigned __int128>(&linePoint, 1));
  return linePoint;
}

unsigned __int128 ReadLinePoint(POSFile& file, const PlotHeader& header, uint8_t table, uint64_t position,
                                std::vector<uint8_t>& buffer) {
  const uint64_t parkIndex = position / kParkEntryCount;
  const uint32_t index = static_cast<uint32_t>(position % kParkEntryCount);
  const ParkLayout layout = ParkLayoutFor(header.k, header.compressionLevel, table);
  const uint64_t start = header.tablePointers[table] + uint64_t{layout.parkBytes} * parkIndex;
  return LinePointInPark(ReadPark(file, start, header.k, layout, buffer), header.k, layout, index);
}

unsigned __int128 ReadLinePoint(POSFile& file, const PlotHeader& header, uint8_t table, uint64_t position) {
  std::vector<uint8_t> buffer;
  return ReadLinePoint(file, header, table, position, buffer);
}

std::vector<unsigned __int128> ReadLinePoints(POSFile& file, const PlotHeader& header, uint8_t table,
                                              std::span<const uint64_t> positions, std::vector<uint8_t>& buffer) {
  const ParkLayout layout = ParkLayoutFor(header.k, header.compressionLevel, table);
  std::vector<uint32_t> order(positions.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return positions[a] < positions[b]; });

  std::vector<unsigned __int128> linePoints(positions.size());
  std::vector<uint32_t> indices;
  std::vector<unsigned __int128> found;
  for (size_t first = 0; first < order.size();) {
    // The positions of one park: a run of the sorted order.
    const uint64_t parkIndex = positions[order[first]] / kParkEntryCount;
    size_t end = first;
    indices.clear();
    for (; end < order.size() && positions[order[end]] / kParkEntryCount == parkIndex; ++end) {
      indices.push_back(static_cast<uint32_t>(positions[order[end]] % kParkEntryCount));
    }
    const uint64_t start = header.tablePointers[table] + uint64_t{layout.parkBytes} * parkIndex;
    found.resize(indices.size());
    LinePointsInPark(ReadPark(file, start, header.k, layout, buffer), header.k, layout, indices, found);
    for (size_t i = first; i < end; ++i) linePoints[order[i]] = found[i - first];
    first = end;
  }
  return linePoints;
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
