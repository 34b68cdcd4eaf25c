// Finite State Entropy (tANS) decoding: a decoding table built from
// normalized symbol counts, and the decoder of one block in the two-state
// backward bit-stream format (the one RFC 8878 uses for Huffman weights).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrane::prover::fse {

// Error codes with the codec's fixed names (see ErrorName).
enum class Error : uint8_t {
  kNone = 0,
  kGeneric = 1,
  kDstSizeTooSmall = 2,
  kSrcSizeWrong = 3,
  kCorruptionDetected = 4,
  kTableLogTooLarge = 5,
  kMaxSymbolValueTooLarge = 6,
  kMaxSymbolValueTooSmall = 7,
  kWorkSpaceTooSmall = 8,
};

const char* ErrorName(Error error);

// Below 5 the spread step stops covering the table.
constexpr unsigned kMinTableLog = 5;
constexpr unsigned kMaxTableLog = 15;
constexpr unsigned kMaxSymbolValue = 255;

// One decoding state: the symbol it emits, and the next state, which is
// base + the next nbBits bits of the stream.
struct DecodeCell {
  uint16_t base;
  uint8_t symbol;
  uint8_t nbBits;
};

class DecodingTable {
 public:
  // Room for tables up to maxTableLog (at most kMaxTableLog); not usable until built.
  explicit DecodingTable(unsigned maxTableLog);

  // Builds the table from counts[0..maxSymbolValue]: count c > 0 gives c cells,
  // -1 one cell at the end of the table, 0 none. Magnitudes must add up to
  // 2^tableLog. On error the table is left unusable.
  Error Build(std::span<const int16_t> counts, unsigned maxSymbolValue, unsigned tableLog);

  bool built() const { return tableLog_ != 0; }
  unsigned tableLog() const { return tableLog_; }
  std::span<const DecodeCell> cells() const { return {cells_.data(), built() ? size_t{1} << tableLog_ : 0}; }

 private:
  unsigned maxTableLog_;
  unsigned tableLog_ = 0;
  std::vector<DecodeCell> cells_;
};

struct DecodeResult {
  size_t written = 0;
  Error error = Error::kNone;
  bool ok() const { return error == Error::kNone; }
};

// Decodes one block piece by piece, for readers that need only its first
// symbols: the symbols are those DecompressBlock writes, in order, and the
// checks at the block's end (its last symbols against the capacity) are made
// only when the decoding gets there. Reads nothing outside the source.
class BlockDecoder {
 public:
  // Reads the block's two initial states; error() reports a block that cannot
  // start. The table must outlive the decoder.
  BlockDecoder(const uint8_t* src, size_t srcSize, const DecodingTable& table, size_t capacity);

  // Writes up to n more symbols to dst and returns how many it wrote: fewer
  // than n only when the block has ended (finished()) or failed (error()).
  size_t Decode(uint8_t* dst, size_t n);

  Error error() const { return error_; }
  bool finished() const { return finished_; }
  size_t written() const { return written_; }

 private:
  uint32_t Read(unsigned nbBits);
  void Reload(int64_t top);
  void Fail(Error error);

  const DecodeCell* cells_ = nullptr;
  const uint8_t* src_;
  size_t srcSize_;
  size_t capacity_;
  size_t written_ = 0;
  // Bits [0, bitsLeft_) of the block, counted from its first byte's lowest
  // bit, are still unread; negative once the decoding ran past the start.
  int64_t bitsLeft_ = 0;
  // Block bits [windowStart_, windowStart_ + 64), zeros outside the block.
  uint64_t window_ = 0;
  int64_t windowStart_ = 0;
  uint32_t states_[2] = {0, 0};
  unsigned tableLog_ = 0;
  unsigned next_ = 0;         // the state that emits the next symbol
  bool lastPending_ = false;  // the block's bits ran out: one more symbol, from states_[next_]
  bool finished_ = false;
  Error error_ = Error::kNone;
};

// Decodes one block of src[0, srcSize) into at most capacity bytes of dst.
// Reads nothing outside the source and writes nothing past capacity.
DecodeResult DecompressBlock(uint8_t* dst, size_t capacity, const uint8_t* src, size_t srcSize,
                             const DecodingTable& table);

}  // namespace kestrane::prover::fse
