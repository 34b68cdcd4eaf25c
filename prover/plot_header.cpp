#include "prover/plot_header.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

#include "pkg/hex/hex.h"
#include "prover/bits.h"
#include "prover/coding.h"
#include "prover/static_init.h"

namespace kestrane::prover {

namespace {

constexpr char kMagicV1[] = "Proof of Space Plot";  // 19 bytes, no terminator in the file
constexpr size_t kMagicV1Size = 19;
constexpr char kMagicV2[] = "PLOT";
constexpr size_t kMagicV2Size = 4;
constexpr size_t kFormatAreaSize = 50;  // a v1 header is read this far past L, whatever L says

// The first k bits of an entry of ceil(k/8) bytes, big-endian. Wider values
// fail the way the bit strings' 64-bit conversion does.
uint64_t FirstBitsOfEntry(std::span<const uint8_t> entry, uint8_t k) {
  if (k > 64) bits_detail::ReportAndThrowNotUint64((k + 63u) / 64u, k);
  return DecodeBitsBE(entry, 0, k);
}

}  // namespace

PlotHeader ReadPlotHeader(POSFile& file) {
  PlotHeader header;
  uint8_t magic[kMagicV1Size];
  ReadOrThrow(file, magic, kMagicV2Size);
  if (std::memcmp(magic, kMagicV2, kMagicV2Size) == 0) {
    uint8_t v[4];
    ReadOrThrow(file, v, sizeof v);
    if (DecodeLE32(v) != 2) throw std::invalid_argument("Unsupported version.");
    header.version = 2;
  } else {
    ReadOrThrow(file, magic + kMagicV2Size, kMagicV1Size - kMagicV2Size);
    if (std::memcmp(magic, kMagicV1, kMagicV1Size) != 0) {
      throw std::invalid_argument("Invalid plot header magic: " + hex::Encode(magic));
    }
  }

  uint8_t plotId[kPlotIdBytes];
  uint8_t size;
  ReadOrThrow(file, plotId, kPlotIdBytes);
  ReadOrThrow(file, &size, 1);

  if (header.version == 1) {
    uint8_t lengthField[2];
    ReadOrThrow(file, lengthField, sizeof lengthField);
    const uint16_t length = DecodeBE16(lengthField);
    uint8_t format[kFormatAreaSize];
    ReadOrThrow(file, format, sizeof format);
    // The length is tested first, so a large L never compares past the 50 bytes.
    if (length != g_formatDescription.size() ||
        std::memcmp(format, g_formatDescription.data(), g_formatDescription.size()) != 0) {
      throw std::invalid_argument("Invalid plot file format");
    }
    SeekOrThrow(file, kMagicV1Size + kPlotIdBytes + 1 + 2 + uint64_t{length});
  }

  std::memcpy(header.id.data(), plotId, kPlotIdBytes);
  header.k = size;

  uint8_t memoLength[2];
  ReadOrThrow(file, memoLength, sizeof memoLength);
  header.memo.resize(DecodeBE16(memoLength));
  if (!header.memo.empty()) ReadOrThrow(file, header.memo.data(), header.memo.size());

  if (header.version == 2) {
    uint8_t flags[4];
    ReadOrThrow(file, flags, sizeof flags);
    if (DecodeLE32(flags) & 1u) ReadOrThrow(file, &header.compressionLevel, 1);
  }

  header.tablePointers.assign(kC3Slot + 1, 0);
  uint8_t pointers[kC3Slot * 8];
  ReadOrThrow(file, pointers, sizeof pointers);
  for (size_t slot = 1; slot <= kC3Slot; ++slot) header.tablePointers[slot] = DecodeBE64(pointers + 8 * (slot - 1));
  return header;
}

uint64_t MaxC2Entries(uint8_t k) {
  constexpr uint64_t kC2Spacing = 100'000'000;
  // From k = 62 on the bound exceeds any table a 64-bit file can hold.
  if (k >= 62) return UINT64_MAX;
  const uint64_t entries = uint64_t{1} << (k + 1);
  return (entries + kC2Spacing - 1) / kC2Spacing + 2;
}

std::vector<uint64_t> ReadC2Entries(POSFile& file, const PlotHeader& header) {
  const uint8_t k = header.k;
  const uint64_t c2Start = header.tablePointers[kC2Slot];
  SeekOrThrow(file, c2Start);
  const uint64_t entrySize = ByteAlign(k);
  const uint32_t count =
      entrySize == 0 ? 0 : static_cast<uint32_t>((header.tablePointers[kC3Slot] - c2Start) / entrySize);
  if (count <= 1) throw std::invalid_argument("Invalid C2 table size");
  // A plot of size k has about 2^(k+1) entries and one C2 entry per 10^8 of
  // them: a longer table is crafted, and would cost reads and memory by its length.
  if (count > MaxC2Entries(k)) {
    throw std::invalid_argument("Invalid C2 table size " + std::to_string(count) + " for k " + std::to_string(k) +
                                " (at most " + std::to_string(MaxC2Entries(k)) + ") in " + file.filename());
  }

  // The count comes from untrusted pointers: nothing is reserved by it, and the
  // entries are read in blocks so a bad count costs reads, not memory. An entry
  // past the end of the file is read on its own, to fail with its own message.
  constexpr uint32_t kBlockEntries = 4096;
  std::vector<uint8_t> block(kBlockEntries * entrySize);
  std::vector<uint64_t> entries;
  uint64_t previous = 0;
  uint32_t remaining = count - 1;
  uint64_t position = c2Start;
  while (remaining > 0) {
    const uint32_t n = std::min(remaining, kBlockEntries);
    const uint64_t available = file.ReadUpTo(block.data(), n * entrySize) / entrySize;
    for (uint32_t i = 0; i < n; ++i) {
      if (i >= available) {
        SeekOrThrow(file, position + i * entrySize);
        ReadOrThrow(file, block.data() + i * entrySize, entrySize);
      }
      const uint64_t value = FirstBitsOfEntry(std::span(block).subspan(i * entrySize, entrySize), k);
      if (value < previous) return entries;
      entries.push_back(value);
      previous = value;
    }
    remaining -= n;
    position += n * entrySize;
    SeekOrThrow(file, position);
  }
  return entries;
}

}  // namespace kestrane::prover
