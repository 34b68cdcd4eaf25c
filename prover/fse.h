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

// Decodes one block of src[0, srcSize) into at most capacity bytes of dst.
// Reads nothing outside the source and writes nothing past capacity.
DecodeResult DecompressBlock(uint8_t* dst, size_t capacity, const uint8_t* src, size_t srcSize,
                             const DecodingTable& table);

}  // namespace kestrane::prover::fse
