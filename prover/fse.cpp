#include "prover/fse.h"

#include <algorithm>
#include <cstdint>

#include "prover/coding.h"

namespace kestrane::prover::fse {

namespace {

unsigned HighBit(uint32_t v) {  // v > 0
  unsigned n = 0;
  while (v >>= 1) ++n;
  return n;
}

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

namespace {

// Tables up to this log take four reads from one 8-byte load.
constexpr unsigned kFastTableLog = 14;
constexpr uint32_t kLowBits[kFastTableLog + 1] = {0,   1,    3,    7,    15,   31,   63,   127,
                                                  255, 511, 1023, 2047, 4095, 8191, 16383};

// Block bits [start, start + 64) as one word, from the 8 bytes at byte start / 8
// (zeros for bytes outside the block). The bits above the end mark are loaded
// too; reads never reach them.
uint64_t LoadWindow(const uint8_t* src, int64_t size, int64_t byte) {
  if (byte >= 0 && byte + 8 <= size) return DecodeLE64(src + byte);
  uint64_t window = 0;
  for (int64_t at = byte + 7; at >= byte; --at) window = (window << 8) | (at >= 0 && at < size ? src[at] : 0u);
  return window;
}

// The reading state of a block, copied into locals by the decoding loops so
// that their stores through the destination cannot be taken to change it.
struct BitWindow {
  const uint8_t* src;
  int64_t size;
  int64_t bitsLeft;
  uint64_t window;
  int64_t start;

  // The nbBits (at most kMaxTableLog) below bitsLeft, the highest first.
  uint32_t Read(unsigned nbBits) {
    const int64_t top = bitsLeft;
    bitsLeft -= nbBits;
    if (bitsLeft < start) {
      // The lowest whole-byte window that still holds bit top - 1: at least 57 bits below top.
      const int64_t low = top - 64;
      const int64_t byte = low >= 0 ? (low + 7) / 8 : -(-low / 8);
      start = 8 * byte;
      window = LoadWindow(src, size, byte);
    }
    return static_cast<uint32_t>(window >> (bitsLeft - start)) & ((1u << nbBits) - 1u);
  }
};

}  // namespace

BlockDecoder::BlockDecoder(const uint8_t* src, size_t srcSize, const DecodingTable& table, size_t capacity)
    : src_(src), srcSize_(srcSize), capacity_(capacity) {
  Error error = Error::kNone;
  if (!table.built()) {
    error = Error::kGeneric;
  } else if (srcSize == 0 || srcSize > (size_t{1} << 56)) {  // the bit count must stay within 64 bits
    error = Error::kSrcSizeWrong;
  } else if (src[srcSize - 1] == 0) {  // no end mark
    error = Error::kGeneric;
  }
  if (error != Error::kNone) {
    Fail(error);
    return;
  }
  const uint8_t last = src[srcSize - 1];

  cells_ = table.cells().data();
  tableLog_ = table.tableLog();
  // The highest set bit of the last byte marks the end; bits before the first
  // byte read as zero.
  bitsLeft_ = static_cast<int64_t>(srcSize - 1) * 8 + HighBit(last);
  windowStart_ = bitsLeft_ + 1;  // empty: the first read loads
  states_[0] = Read(tableLog_);
  states_[1] = Read(tableLog_);
}

void BlockDecoder::Fail(Error error) {
  error_ = error;
  finished_ = true;
}

uint32_t BlockDecoder::Read(unsigned nbBits) {
  BitWindow bits{src_, static_cast<int64_t>(srcSize_), bitsLeft_, window_, windowStart_};
  const uint32_t value = bits.Read(nbBits);
  bitsLeft_ = bits.bitsLeft;
  window_ = bits.window;
  windowStart_ = bits.start;
  return value;
}

size_t BlockDecoder::Decode(uint8_t* dst, size_t n) {
  if (finished_) return 0;
  size_t done = 0;
  if (!lastPending_ && tableLog_ <= kFastTableLog) {
    // Four symbols per 8-byte load while none of them can meet the capacity
    // check (2 places left before each) or run past the block's start. With
    // 64 bits left or more, the load lies inside the block and holds all four.
    const uint8_t* src = src_;
    const DecodeCell* cells = cells_;
    const size_t room = capacity_ - written_;
    size_t rounds = std::min(n / 4, room >= 5 ? (room - 5) / 4 + 1 : 0);
    uint32_t s0 = states_[next_];
    uint32_t s1 = states_[next_ ^ 1u];
    int64_t top = bitsLeft_;
    while (rounds > 0 && top >= 64) {
      const int64_t byte = (top - 57) / 8;
      const uint64_t window = DecodeLE64(src + byte);
      unsigned avail = static_cast<unsigned>(top - 8 * byte);  // 57 to 64
      const auto step = [&](uint32_t& state, size_t at) {
        const DecodeCell cell = cells[state];
        dst[at] = cell.symbol;
        avail -= cell.nbBits;
        state = cell.base + (static_cast<uint32_t>(window >> avail) & kLowBits[cell.nbBits]);
      };
      step(s0, done);
      step(s1, done + 1);
      step(s0, done + 2);
      step(s1, done + 3);
      done += 4;
      --rounds;
      top = 8 * byte + avail;
      window_ = window;
      windowStart_ = 8 * byte;
    }
    written_ += done;
    states_[next_] = s0;
    states_[next_ ^ 1u] = s1;
    bitsLeft_ = top;
  }
  // One symbol at a time, with every check.
  while (done < n) {
    if (lastPending_) {
      // The other state's symbol ends the block.
      dst[done++] = cells_[states_[next_]].symbol;
      ++written_;
      finished_ = true;
      break;
    }
    if (capacity_ - written_ < 2) {
      Fail(Error::kDstSizeTooSmall);
      break;
    }
    const DecodeCell cell = cells_[states_[next_]];
    dst[done++] = cell.symbol;
    ++written_;
    states_[next_] = cell.base + Read(cell.nbBits);
    if (bitsLeft_ < 0) lastPending_ = true;
    next_ ^= 1u;
  }
  return done;
}

DecodeResult DecompressBlock(uint8_t* dst, size_t capacity, const uint8_t* src, size_t srcSize,
                             const DecodingTable& table) {
  BlockDecoder decoder(src, srcSize, table, capacity);
  // Asking for more than the capacity is safe: the capacity check stops the decoder first.
  const size_t written = decoder.Decode(dst, SIZE_MAX);
  return {written, decoder.error()};
}

}  // namespace kestrane::prover::fse
