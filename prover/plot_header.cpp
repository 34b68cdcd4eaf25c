#include "prover/plot_header.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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

// Bytes the header is read with at once: a header with a memo of the usual
// size (112 or 128 bytes) takes well under a tenth of them.
constexpr uint64_t kHeaderReadSize = 4096;

// The header's fields from one read of the file's first bytes, in place of a
// read per field. A field past those bytes comes from the file itself (a long
// memo); in a file shorter than them it fails with the message a read of
// that field would give.
class HeaderReader {
 public:
  explicit HeaderReader(POSFile& file) : file_(file) {
    SeekOrThrow(file_, 0);
    got_ = file_.ReadUpTo(bytes_, sizeof bytes_);
    if (file_.Failed()) got_ = 0;  // every field is then read from the file, which reports the failure
    wholeFile_ = !file_.Failed() && got_ < sizeof bytes_;
  }

  void Read(uint8_t* out, uint64_t size) {
    if (size <= got_ && position_ <= got_ - size) {
      std::memcpy(out, bytes_ + position_, size);
    } else if (wholeFile_) {
      throw std::runtime_error("badbit or failbit after reading size " + std::to_string(size) + " at position " +
                               std::to_string(position_));
    } else {
      SeekOrThrow(file_, position_);
      ReadOrThrow(file_, out, size);
    }
    position_ += size;
  }

  void Seek(uint64_t position) { position_ = position; }
  uint64_t position() const { return position_; }

 private:
  POSFile& file_;
  uint8_t bytes_[kHeaderReadSize];
  uint64_t got_ = 0;
  bool wholeFile_ = false;  // the file ends within bytes_
  uint64_t position_ = 0;
};

}  // namespace

PlotHeader ReadPlotHeader(POSFile& file) {
  HeaderReader reader(file);
  PlotHeader header;
  uint8_t magic[kMagicV1Size];
  reader.Read(magic, kMagicV2Size);
  if (std::memcmp(magic, kMagicV2, kMagicV2Size) == 0) {
    uint8_t v[4];
    reader.Read(v, sizeof v);
    if (DecodeLE32(v) != 2) throw std::invalid_argument("Unsupported version.");
    header.version = 2;
  } else {
    reader.Read(magic + kMagicV2Size, kMagicV1Size - kMagicV2Size);
    if (std::memcmp(magic, kMagicV1, kMagicV1Size) != 0) {
      throw std::invalid_argument("Invalid plot header magic: " + hex::Encode(magic));
    }
  }

  uint8_t plotId[kPlotIdBytes];
  uint8_t size;
  reader.Read(plotId, kPlotIdBytes);
  reader.Read(&size, 1);

  if (header.version == 1) {
    uint8_t lengthField[2];
    reader.Read(lengthField, sizeof lengthField);
    const uint16_t length = DecodeBE16(lengthField);
    uint8_t format[kFormatAreaSize];
    reader.Read(format, sizeof format);
    // The length is tested first, so a large L never compares past the 50 bytes.
    if (length != g_formatDescription.size() ||
        std::memcmp(format, g_formatDescription.data(), g_formatDescription.size()) != 0) {
      throw std::invalid_argument("Invalid plot file format");
    }
    reader.Seek(kMagicV1Size + kPlotIdBytes + 1 + 2 + uint64_t{length});
  }

  std::memcpy(header.id.data(), plotId, kPlotIdBytes);
  header.k = size;

  uint8_t memoLength[2];
  reader.Read(memoLength, sizeof memoLength);
  header.memo.resize(DecodeBE16(memoLength));
  if (!header.memo.empty()) reader.Read(header.memo.data(), header.memo.size());

  if (header.version == 2) {
    uint8_t flags[4];
    reader.Read(flags, sizeof flags);
    if (DecodeLE32(flags) & 1u) reader.Read(&header.compressionLevel, 1);
  }

  header.tablePointers.assign(kC3Slot + 1, 0);
  uint8_t pointers[kC3Slot * 8];
  reader.Read(pointers, sizeof pointers);
  for (size_t slot = 1; slot <= kC3Slot; ++slot) header.tablePointers[slot] = DecodeBE64(pointers + 8 * (slot - 1));
  SeekOrThrow(file, reader.position());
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
  // A hole in a sparse file reads as zeros, which pass as a table that never
  // decreases: a large table must be data the file really stores. Below the
  // floor (every plot up to k = 42) the table is small enough to keep, and
  // file systems that report no blocks still open.
  constexpr uint64_t kStoredCheckFloor = uint64_t{1} << 20;
  const uint64_t tableBytes = uint64_t{count} * entrySize;
  if (tableBytes > kStoredCheckFloor && tableBytes > file.StoredBytes()) {
    throw std::invalid_argument("Invalid C2 table of " + std::to_string(tableBytes) + " bytes in " + file.filename() +
                                ": the file stores only " + std::to_string(file.StoredBytes()) + " bytes");
  }

  // The count comes from untrusted pointers: nothing is reserved by it, and the
  // entries are read in blocks so a bad count costs reads, not memory. An entry
  // past the end of the file is read on its own, to fail with its own message.
  // A plot's whole table fits one block; the block is filled by the reads
  // before any entry is looked at.
  constexpr uint32_t kMaxBlockEntries = 1u << 16;
  const uint32_t blockEntries = std::min(count - 1, kMaxBlockEntries);
  const uint64_t blockSize = uint64_t{blockEntries} * entrySize;
  const auto block = std::make_unique_for_overwrite<uint8_t[]>(blockSize);
  std::vector<uint64_t> entries;
  uint64_t previous = 0;
  uint32_t remaining = count - 1;
  uint64_t position = c2Start;
  while (remaining > 0) {
    const uint32_t n = std::min(remaining, blockEntries);
    const uint64_t available = file.ReadUpTo(block.get(), n * entrySize) / entrySize;
    for (uint32_t i = 0; i < n; ++i) {
      if (i >= available) {
        SeekOrThrow(file, position + i * entrySize);
        ReadOrThrow(file, block.get() + i * entrySize, entrySize);
      }
      const uint64_t value = FirstBitsOfEntry({block.get() + i * entrySize, entrySize}, k);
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
