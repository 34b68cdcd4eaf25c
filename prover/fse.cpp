#include "prover/fse.h"

namespace kestrane::prover::fse {

namespace {

unsigned HighBit(uint32_t v) {  // v > 0
  unsigned n = 0;
  while (v >>= 1) ++n;
  return n;
}

// Reads the block from its last byte towards its first. The highest set bit of
// the last byte marks the end; bits before the first byte read as zero, and
// `remaining` goes negative once more bits were taken than the block holds.
class BackwardBitReader {
 public:
  BackwardBitReader(const uint8_t* src, size_t size, unsigned endMark)
      : src_(src),
        next_(size - 1),
        acc_(src[size - 1] & ((1u << endMark) - 1u)),
        avail_(endMark),
        remaining_(static_cast<int64_t>(size - 1) * 8 + endMark) {}

  // Keeps at least 56 bits buffered (never 64, so shifts stay defined).
  void Refill() {
    while (avail_ < 56) {
      acc_ = (acc_ << 8) | (next_ > 0 ? src_[--next_] : 0u);
      avail_ += 8;
    }
  }

  // nbBits <= kMaxTableLog; call Refill when fewer than that may be buffered.
  uint32_t Read(unsigned nbBits) {
    avail_ -= nbBits;
    remaining_ -= nbBits;
    return static_cast<uint32_t>(acc_ >> avail_) & ((1u << nbBits) - 1u);
  }

  unsigned avail() const { return avail_; }
  bool overflowed() const { return remaining_ < 0; }

 private:
  const uint8_t* src_;
  size_t next_;  // bytes [0, next_) are not buffered yet
  uint64_t acc_;
  unsigned avail_;
  int64_t remaining_;
};

}  // namespace

const char* ErrorName(Error error) {
  switch (error) {
    case Error::kNone:
      return "No error detected";
    case Error::kGeneric:
      return "Error (generic)";
    case Error::kDstSizeTooSmall:
      return "Destination buffer is too small";
    case Error::kSrcSizeWrong:
      return "Src size is incorrect";
    case Error::kCorruptionDetected:
      return "Corrupted block detected";
    case Error::kTableLogTooLarge:
      return "tableLog requires too much memory : unsupported";
    case Error::kMaxSymbolValueTooLarge:
      return "Unsupported max Symbol Value : too large";
    case Error::kMaxSymbolValueTooSmall:
      return "Specified maxSymbolValue is too small";
    case Error::kWorkSpaceTooSmall:
      return "workspace buffer is too small";
  }
  return "Unspecified error code";
}

DecodingTable::DecodingTable(unsigned maxTableLog)
    : maxTableLog_(maxTableLog > kMaxTableLog ? kMaxTableLog : maxTableLog),
      cells_(size_t{1} << maxTableLog_) {}

Error DecodingTable::Build(std::span<const int16_t> counts, unsigned maxSymbolValue, unsigned tableLog) {
  tableLog_ = 0;
  if (maxSymbolValue > kMaxSymbolValue) return Error::kMaxSymbolValueTooLarge;
  if (tableLog > maxTableLog_) return Error::kTableLogTooLarge;
  if (tableLog < kMinTableLog) return Error::kGeneric;
  if (counts.size() < size_t{maxSymbolValue} + 1) return Error::kMaxSymbolValueTooSmall;

  const uint32_t tableSize = uint32_t{1} << tableLog;
  // Validate before placing anything: a bad sum would walk the spread off the table.
  uint32_t total = 0;
  for (unsigned s = 0; s <= maxSymbolValue; ++s) {
    const int16_t c = counts[s];
    if (c < -1) return Error::kGeneric;
    total += c == -1 ? 1u : static_cast<uint32_t>(c);
    if (total > tableSize) return Error::kGeneric;
  }
  if (total != tableSize) return Error::kGeneric;

  uint16_t next[kMaxSymbolValue + 1];
  // Symbols below one cell take the end of the table, backwards in symbol order.
  uint32_t highThreshold = tableSize - 1;
  for (unsigned s = 0; s <= maxSymbolValue; ++s) {
    if (counts[s] == -1) {
      cells_[highThreshold--].symbol = static_cast<uint8_t>(s);
      next[s] = 1;
    } else {
      next[s] = static_cast<uint16_t>(counts[s]);
    }
  }

  const uint32_t mask = tableSize - 1;
  const uint32_t step = (tableSize >> 1) + (tableSize >> 3) + 3;
  uint32_t position = 0;
  for (unsigned s = 0; s <= maxSymbolValue; ++s) {
    for (int i = 0; i < counts[s]; ++i) {
      cells_[position].symbol = static_cast<uint8_t>(s);
      do {
        position = (position + step) & mask;
      } while (position > highThreshold);
    }
  }
  if (position != 0) return Error::kGeneric;

  for (uint32_t u = 0; u < tableSize; ++u) {
    DecodeCell& cell = cells_[u];
    const uint32_t ns = next[cell.symbol]++;
    const unsigned nbBits = tableLog - HighBit(ns);
    cell.nbBits = static_cast<uint8_t>(nbBits);
    cell.base = static_cast<uint16_t>((ns << nbBits) - tableSize);
  }
  tableLog_ = tableLog;
  return Error::kNone;
}

DecodeResult DecompressBlock(uint8_t* dst, size_t capacity, const uint8_t* src, size_t srcSize,
                             const DecodingTable& table) {
  if (!table.built()) return {0, Error::kGeneric};
  if (srcSize == 0) return {0, Error::kSrcSizeWrong};
  // Keeps the bit count of the block within 64 bits.
  if (srcSize > (size_t{1} << 56)) return {0, Error::kSrcSizeWrong};
  const uint8_t last = src[srcSize - 1];
  if (last == 0) return {0, Error::kGeneric};

  const DecodeCell* cells = table.cells().data();
  const unsigned tableLog = table.tableLog();
  BackwardBitReader reader(src, srcSize, HighBit(last));
  reader.Refill();
  uint32_t state1 = reader.Read(tableLog);
  uint32_t state2 = reader.Read(tableLog);

  size_t op = 0;
  for (;;) {
    if (capacity - op < 2) return {op, Error::kDstSizeTooSmall};
    DecodeCell cell = cells[state1];
    dst[op++] = cell.symbol;
    if (reader.avail() < kMaxTableLog) reader.Refill();
    state1 = cell.base + reader.Read(cell.nbBits);
    if (reader.overflowed()) {
      dst[op++] = cells[state2].symbol;
      break;
    }

    if (capacity - op < 2) return {op, Error::kDstSizeTooSmall};
    cell = cells[state2];
    dst[op++] = cell.symbol;
    if (reader.avail() < kMaxTableLog) reader.Refill();
    state2 = cell.base + reader.Read(cell.nbBits);
    if (reader.overflowed()) {
      dst[op++] = cells[state1].symbol;
      break;
    }
  }
  return {op, Error::kNone};
}

}  // namespace kestrane::prover::fse
