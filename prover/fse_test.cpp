/*
 * Checks the table builder and block decoder against known tables, hand-built bit streams and an
 * encoder's output. Count vectors feed DecodingTable::Build, and the built table then drives
 * DecompressBlock or a BlockDecoder, whose written symbols and error are compared with the
 * expected ones. The count vectors and row tables are read, never changed, by several suites, and
 * each test builds its own table before decoding, since decoding with an unbuilt table fails.
 * Capacity is probed at exactly the symbol count and one place below it, which is where the
 * decoder's check before each transition first refuses.
 */
#include "prover/fse.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "prover/ans_cache.h"
#include "testing/fse_encoder.h"

namespace kestrane::prover::fse {
namespace {

// Fields are in the order the published rows list them (symbol, bits, base), not in DecodeCell's
// layout, so the comparison goes field by field.
struct Row {
  uint8_t symbol;
  uint8_t nbBits;
  uint16_t base;
};

// RFC 8878, 3.1.1.3.2.2: the predefined distributions.
const std::vector<int16_t> kLiteralLengthCounts = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2,
                                                   2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
// Magnitudes add up to 64 = 2^6: 1 + 4 + 3, then six 2s, thirty-seven 1s and seven -1 cells. The
// -1 symbols 46 to 52 fill cells 63 down to 57, which is why the table's last row runs 52, 51,
// ..., 46.
const std::vector<int16_t> kMatchLengthCounts = {1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
// Magnitudes add up to 32 = 2^5, and symbols 24 to 28 take cells 31 down to 27 in that reverse
// order.
const std::vector<int16_t> kOffsetCounts = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                            1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};

// RFC 8878, Appendix A: the published decoding tables, by state (symbol, bits, base).
const std::vector<Row> kLiteralLengthTable = {
    {0, 4, 0},   {0, 4, 16},  {1, 5, 32},  {3, 5, 0},   {4, 5, 0},   {6, 5, 0},   {7, 5, 0},   {9, 5, 0},
    {10, 5, 0},  {12, 5, 0},  {14, 6, 0},  {16, 5, 0},  {18, 5, 0},  {19, 5, 0},  {21, 5, 0},  {22, 5, 0},
    {24, 5, 0},  {25, 5, 32}, {26, 5, 0},  {27, 6, 0},  {29, 6, 0},  {31, 6, 0},  {0, 4, 32},  {1, 4, 0},
    {2, 5, 0},   {4, 5, 32},  {5, 5, 0},   {7, 5, 32},  {8, 5, 0},   {10, 5, 32}, {11, 5, 0},  {13, 6, 0},
    {16, 5, 32}, {17, 5, 0},  {19, 5, 32}, {20, 5, 0},  {22, 5, 32}, {23, 5, 0},  {25, 4, 0},  {25, 4, 16},
    {26, 5, 32}, {28, 6, 0},  {30, 6, 0},  {0, 4, 48},  {1, 4, 16},  {2, 5, 32},  {3, 5, 32},  {5, 5, 32},
    {6, 5, 32},  {8, 5, 32},  {9, 5, 32},  {11, 5, 32}, {12, 5, 32}, {15, 6, 0},  {17, 5, 32}, {18, 5, 32},
    {20, 5, 32}, {21, 5, 32}, {23, 5, 32}, {24, 5, 32}, {35, 6, 0},  {34, 6, 0},  {33, 6, 0},  {32, 6, 0},
};
const std::vector<Row> kMatchLengthTable = {
    {0, 6, 0},   {1, 4, 0},   {2, 5, 32},  {3, 5, 0},   {5, 5, 0},   {6, 5, 0},   {8, 5, 0},   {10, 6, 0},
    {13, 6, 0},  {16, 6, 0},  {19, 6, 0},  {22, 6, 0},  {25, 6, 0},  {28, 6, 0},  {31, 6, 0},  {33, 6, 0},
    {35, 6, 0},  {37, 6, 0},  {39, 6, 0},  {41, 6, 0},  {43, 6, 0},  {45, 6, 0},  {1, 4, 16},  {2, 4, 0},
    {3, 5, 32},  {4, 5, 0},   {6, 5, 32},  {7, 5, 0},   {9, 6, 0},   {12, 6, 0},  {15, 6, 0},  {18, 6, 0},
    {21, 6, 0},  {24, 6, 0},  {27, 6, 0},  {30, 6, 0},  {32, 6, 0},  {34, 6, 0},  {36, 6, 0},  {38, 6, 0},
    {40, 6, 0},  {42, 6, 0},  {44, 6, 0},  {1, 4, 32},  {1, 4, 48},  {2, 4, 16},  {4, 5, 32},  {5, 5, 32},
    {7, 5, 32},  {8, 5, 32},  {11, 6, 0},  {14, 6, 0},  {17, 6, 0},  {20, 6, 0},  {23, 6, 0},  {26, 6, 0},
    {29, 6, 0},  {52, 6, 0},  {51, 6, 0},  {50, 6, 0},  {49, 6, 0},  {48, 6, 0},  {47, 6, 0},  {46, 6, 0},
};
// Bases follow from the build. Symbol 7 has count 2, so its cells get ns = 2 and 3. ns = 2 gives
// nbBits 5 - 1 = 4 and base (2 << 4) - 32 = 0 (state 6), and ns = 3 gives base 48 - 32 = 16 (state
// 15). A count-1 symbol gets ns = 1, which means 5 bits and base 0.
const std::vector<Row> kOffsetTable = {
    {0, 5, 0},  {6, 4, 0},  {9, 5, 0},  {15, 5, 0}, {21, 5, 0},  {3, 5, 0},  {7, 4, 0},  {12, 5, 0},
    {18, 5, 0}, {23, 5, 0}, {5, 5, 0},  {8, 4, 0},  {14, 5, 0},  {20, 5, 0}, {2, 5, 0},  {7, 4, 16},
    {11, 5, 0}, {17, 5, 0}, {22, 5, 0}, {4, 5, 0},  {8, 4, 16},  {13, 5, 0}, {19, 5, 0}, {1, 5, 0},
    {6, 4, 16}, {10, 5, 0}, {16, 5, 0}, {28, 5, 0}, {27, 5, 0},  {26, 5, 0}, {25, 5, 0}, {24, 5, 0},
};

// Holds pointers to the shared vectors, which must outlive the parameter; tableLog must be the log
// the counts add up to.
struct Predefined {
  const char* name;
  const std::vector<int16_t>* counts;
  unsigned tableLog;
  const std::vector<Row>* rows;
};

class PredefinedTableTest : public ::testing::TestWithParam<Predefined> {};

TEST_P(PredefinedTableTest, EveryRowMatchesThePublishedTable) {
  const Predefined& p = GetParam();
  DecodingTable table(p.tableLog);
  // maxSymbolValue is the last index, so every count takes part and Build sees the exact sum.
  ASSERT_EQ(table.Build(*p.counts, static_cast<unsigned>(p.counts->size() - 1), p.tableLog), Error::kNone);
  // cells() is empty for an unbuilt table, so this also fails if Build left the table unusable.
  ASSERT_EQ(table.cells().size(), p.rows->size());
  for (size_t state = 0; state < p.rows->size(); ++state) {
    const Row& want = (*p.rows)[state];
    const DecodeCell& got = table.cells()[state];
    EXPECT_EQ(got.symbol, want.symbol) << p.name << " state " << state;
    EXPECT_EQ(got.nbBits, want.nbBits) << p.name << " state " << state;
    EXPECT_EQ(got.base, want.base) << p.name << " state " << state;
  }
}

INSTANTIATE_TEST_SUITE_P(Rfc8878, PredefinedTableTest,
                         ::testing::Values(Predefined{"literal lengths", &kLiteralLengthCounts, 6, &kLiteralLengthTable},
                                           Predefined{"match lengths", &kMatchLengthCounts, 6, &kMatchLengthTable},
                                           Predefined{"offsets", &kOffsetCounts, 5, &kOffsetTable}));

// The vector holds 2^14 cells, but cells() sizes its span from the built log, 32 here. Cell 15 is
// symbol 7's second cell (ns = 3, base 16).
TEST(DecodingTableTest, RoomForALargerLogBuildsASmallerTable) {
  DecodingTable table(14);
  ASSERT_EQ(table.Build(kOffsetCounts, static_cast<unsigned>(kOffsetCounts.size() - 1), 5), Error::kNone);
  ASSERT_EQ(table.cells().size(), 32u);
  EXPECT_EQ(table.cells()[15].symbol, 7);
  EXPECT_EQ(table.cells()[15].base, 16);
}

TEST(DecodingTableTest, RefusesBadParameters) {
  std::vector<int16_t> counts = kOffsetCounts;
  const unsigned maxSymbol = static_cast<unsigned>(counts.size() - 1);
  DecodingTable small(5);
  // The log is checked against the constructor's limit of 5, not against kMaxTableLog.
  EXPECT_EQ(small.Build(counts, maxSymbol, 6), Error::kTableLogTooLarge);
  // Build clears the log before any check, so a refused build leaves built() false.
  EXPECT_FALSE(small.built());

  std::vector<int16_t> wide(257, 0);
  wide[0] = 32;
  DecodingTable table(14);
  // 256 exceeds kMaxSymbolValue, which is checked before the length of the counts.
  EXPECT_EQ(table.Build(wide, 256, 5), Error::kMaxSymbolValueTooLarge);
  // The 29 counts cover symbols 0 to 28, while 29 as maxSymbolValue needs 30 counts.
  EXPECT_EQ(table.Build(counts, maxSymbol + 1, 5), Error::kMaxSymbolValueTooSmall);

  counts[0] = 2;  // magnitudes add up to 33
  // Refused once the running total passes 32, before any cell is placed.
  EXPECT_EQ(table.Build(counts, maxSymbol, 5), Error::kGeneric);
  counts[0] = 0;  // 31
  // Passes the running check but fails the final equality with the table size.
  EXPECT_EQ(table.Build(counts, maxSymbol, 5), Error::kGeneric);
  counts[0] = -2;
  counts[1] = 3;
  // A count below -1 is refused at once, whatever the rest adds up to.
  EXPECT_EQ(table.Build(counts, maxSymbol, 5), Error::kGeneric);
  // All -1: more low-probability symbols than the table can hold at its end.
  std::vector<int16_t> allLow(256, -1);
  // The running total reaches 33 at symbol 32 and is refused there, before any cell at the end of
  // the table is written.
  EXPECT_EQ(table.Build(allLow, 255, 5), Error::kGeneric);
  EXPECT_FALSE(table.built());
}

TEST(DecodingTableTest, ErrorNamesAreTheCodecTexts) {
  EXPECT_STREQ(ErrorName(Error::kGeneric), "Error (generic)");
  EXPECT_STREQ(ErrorName(Error::kDstSizeTooSmall), "Destination buffer is too small");
  EXPECT_STREQ(ErrorName(Error::kSrcSizeWrong), "Src size is incorrect");
  EXPECT_STREQ(ErrorName(Error::kCorruptionDetected), "Corrupted block detected");
  EXPECT_STREQ(ErrorName(Error::kTableLogTooLarge), "tableLog requires too much memory : unsupported");
  EXPECT_STREQ(ErrorName(Error::kMaxSymbolValueTooLarge), "Unsupported max Symbol Value : too large");
  EXPECT_STREQ(ErrorName(Error::kMaxSymbolValueTooSmall), "Specified maxSymbolValue is too small");
  EXPECT_STREQ(ErrorName(Error::kWorkSpaceTooSmall), "workspace buffer is too small");
}

// A block written as the decoder meets it: from the end mark down to the first
// bit, e.g. "1 00000 10111" (blanks ignored). Bit 0 of the string's last
// character is bit 0 of byte 0.
std::vector<uint8_t> BlockFromBits(const std::string& topDown) {
  std::string bits;
  for (char c : topDown) {
    if (c != ' ') bits.push_back(c);
  }
  std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
  for (size_t pos = 0; pos < bits.size(); ++pos) {
    if (bits[bits.size() - 1 - pos] == '1') out[pos / 8] |= static_cast<uint8_t>(1u << (pos % 8));
  }
  return out;
}

struct HandStream {
  const char* name;
  std::string bits;
  std::vector<uint8_t> symbols;
};

class HandStreamTest : public ::testing::TestWithParam<HandStream> {
 protected:
  void SetUp() override {
    // SetUp runs for each parameter, so every stream gets a freshly built 32-cell table.
    ASSERT_EQ(table_.Build(kOffsetCounts, static_cast<unsigned>(kOffsetCounts.size() - 1), 5), Error::kNone);
  }
  DecodingTable table_{5};
};

TEST_P(HandStreamTest, DecodesExactlyTheWorkedSymbols) {
  const HandStream& h = GetParam();
  const std::vector<uint8_t> src = BlockFromBits(h.bits);
  const size_t n = h.symbols.size();

  // Five spare bytes preset to 0xEE show whether the decoder writes past the last symbol.
  std::vector<uint8_t> dst(n + 5, 0xEE);
  DecodeResult r = DecompressBlock(dst.data(), dst.size(), src.data(), src.size(), table_);
  ASSERT_TRUE(r.ok()) << ErrorName(r.error);
  ASSERT_EQ(r.written, n);
  EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + static_cast<long>(n)), h.symbols);
  EXPECT_EQ(dst[n], 0xEE);

  // Exactly at capacity passes; one place short fails.
  std::vector<uint8_t> exact(n);
  // The last symbol comes from the other state after the bits run out, with no capacity check, so
  // n places suffice. With one place fewer, symbol n - 2 finds only 1 place left and fails.
  r = DecompressBlock(exact.data(), exact.size(), src.data(), src.size(), table_);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(exact, h.symbols);
  std::vector<uint8_t> shortDst(n - 1);
  r = DecompressBlock(shortDst.data(), shortDst.size(), src.data(), src.size(), table_);
  EXPECT_EQ(r.error, Error::kDstSizeTooSmall);
}

// Offset table states used: 0 -> 0, 1 -> 6 (4 bits, base 0), 2 -> 9, 10 -> 5,
// 15 -> 7 (4 bits, base 16), 19 -> 4, 20 -> 8 (4 bits, base 16), 23 -> 1, 26 -> 16.
INSTANTIATE_TEST_SUITE_P(
    OffsetTable, HandStreamTest,
    ::testing::Values(
        // states 0, 23; the first transition runs past the start. End mark at bit 2 of byte 1.
        HandStream{"two", "1 00000 10111", {0, 1}},
        // states 1, 2; state 1 moves to 1010 = 10, ending exactly on the first bit,
        // so state 2 still emits and its transition ends the block. End mark at bit 6.
        HandStream{"exact_end", "1 00001 00010 1010", {6, 9, 5}},
        // The same states with one bit too few: state 1's transition overruns and
        // only state 2's symbol follows.
        HandStream{"overrun", "1 00001 00010 101", {6, 9}},
        // states 0, 23, then 01010 = 10. End mark at bit 7 of byte 1.
        HandStream{"end_mark_bit7", "1 00000 10111 01010", {0, 1, 5}},
        // states 15, 20 (4-bit transitions with base 16): 16 + 0011 = 19, 16 + 1010 = 26.
        HandStream{"bases", "1 01111 10100 0011 1010", {7, 8, 4, 16}},
        // 16 states of 5-bit transitions with base 0: each field is the next state.
        // 81 bits: 11 bytes, end mark at bit 0 of the last byte.
        HandStream{"eleven_bytes",
                   "1 00000 00010 00011 00100 00101 00111 01000 01001"
                   " 01010 01100 01101 01110 10000 10001 10010 10011",
                   {0, 9, 15, 21, 3, 12, 18, 23, 5, 14, 20, 2, 11, 17, 22, 4}}),
    [](const ::testing::TestParamInfo<HandStream>& info) { return std::string(info.param.name); });

TEST(DecompressBlockTest, RefusesEmptyAndUnmarkedSources) {
  DecodingTable table(5);
  ASSERT_EQ(table.Build(kOffsetCounts, static_cast<unsigned>(kOffsetCounts.size() - 1), 5), Error::kNone);
  uint8_t dst[8];
  // Bytes 0x17 and 0x04 form the "two" stream (end mark at bit 2 of byte 1), which decodes to {0,
  // 1}. The trailing zero byte makes the three-byte source unmarked.
  const uint8_t src[3] = {0x17, 0x04, 0x00};
  EXPECT_EQ(DecompressBlock(dst, sizeof dst, src, 0, table).error, Error::kSrcSizeWrong);
  EXPECT_EQ(DecompressBlock(dst, sizeof dst, src, 3, table).error, Error::kGeneric);
  EXPECT_TRUE(DecompressBlock(dst, sizeof dst, src, 2, table).ok());
  // Two symbols need 2 places, so with 1 or 0 the check before the first transition fails.
  EXPECT_EQ(DecompressBlock(dst, 1, src, 2, table).error, Error::kDstSizeTooSmall);
  EXPECT_EQ(DecompressBlock(dst, 0, src, 2, table).error, Error::kDstSizeTooSmall);

  DecodingTable unbuilt(5);
  // The constructor refuses the unbuilt table before it reads the source.
  EXPECT_EQ(DecompressBlock(dst, sizeof dst, src, 2, unbuilt).error, Error::kGeneric);
}

TEST(DecompressBlockTest, ShortSourceReadsZerosPastItsStart) {
  DecodingTable table(5);
  ASSERT_EQ(table.Build(kOffsetCounts, static_cast<unsigned>(kOffsetCounts.size() - 1), 5), Error::kNone);
  // Only 7 bits: state 1 = 10111 (23), state 2 = 00 + three zero bits (0).
  const std::vector<uint8_t> src = {0x80 | 0x5C};
  std::vector<uint8_t> dst(4);
  const DecodeResult r = DecompressBlock(dst.data(), dst.size(), src.data(), src.size(), table);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.written, 2u);
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[1], 0);
}

// Symbols drawn from the distribution itself, so rare (-1) symbols appear too.
std::vector<uint8_t> SampleSymbols(const std::vector<int16_t>& counts, size_t n, uint64_t seed) {
  // Each symbol appears once for each cell it owns (-1 counts as one cell), so uniform draws
  // follow the table's own frequencies.
  std::vector<uint8_t> cellSymbols;
  for (size_t s = 0; s < counts.size(); ++s) {
    const int c = counts[s] == -1 ? 1 : counts[s];
    cellSymbols.insert(cellSymbols.end(), static_cast<size_t>(c), static_cast<uint8_t>(s));
  }
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& s : out) s = cellSymbols[rng() % cellSymbols.size()];
  return out;
}

class RoundTripTest : public ::testing::TestWithParam<double> {};

TEST_P(RoundTripTest, EncoderOutputDecodesBackAtEveryLength) {
  const double r = GetParam();
  const std::vector<int16_t> counts = BuildNormalizedCounts(r);
  DecodingTable table(kAnsTableLog);
  ASSERT_EQ(table.Build(counts, static_cast<unsigned>(counts.size() - 1), kAnsTableLog), Error::kNone);
  // The lengths leave remainders 2, 3, 1, 3, 0 mod 4. When the table is small enough for the
  // four-symbol rounds, both those rounds and the one-at-a-time tail are reached.
  for (size_t n : {2u, 3u, 17u, 2047u, 9999u, 10000u}) {
    SCOPED_TRACE("length " + std::to_string(n));
    // The seed depends only on n and r, so a failing case repeats.
    std::vector<uint8_t> symbols = SampleSymbols(counts, n, n * 7919u + static_cast<uint64_t>(r * 100));
    if (n >= 17) symbols[n / 2] = static_cast<uint8_t>(counts.size() - 1);  // rarest symbol
    const std::vector<uint8_t> block = testkit::FseEncode(symbols, counts, kAnsTableLog);

    std::vector<uint8_t> exact(n);
    DecodeResult result = DecompressBlock(exact.data(), exact.size(), block.data(), block.size(), table);
    ASSERT_TRUE(result.ok()) << ErrorName(result.error);
    EXPECT_EQ(result.written, n);
    EXPECT_EQ(exact, symbols);

    // One place short must report kDstSizeTooSmall rather than succeed with fewer symbols.
    std::vector<uint8_t> shortDst(n - 1);
    result = DecompressBlock(shortDst.data(), shortDst.size(), block.data(), block.size(), table);
    EXPECT_EQ(result.error, Error::kDstSizeTooSmall);

    // Piece by piece, in uneven pieces: the same symbols, then the end.
    BlockDecoder pieces(block.data(), block.size(), table, n);
    // Three spare places let a piece ask for more than remains, and Decode must still stop at n.
    std::vector<uint8_t> joined(n + 3);
    size_t at = 0;
    // Piece sizes cycle 1, 4, 2, 7, 11 (for example 4 * 3 % 11 + 1 = 2), crossing four-symbol
    // boundaries unevenly.
    for (size_t piece = 1; !pieces.finished(); piece = piece * 3 % 11 + 1) {
      const size_t got = pieces.Decode(joined.data() + at, std::min(piece, joined.size() - at));
      ASSERT_EQ(pieces.error(), Error::kNone);
      at += got;
      // Without this break, a zero return without finishing would loop forever.
      if (got == 0) break;
    }
    EXPECT_TRUE(pieces.finished());
    EXPECT_EQ(at, n);
    EXPECT_EQ(std::vector<uint8_t>(joined.begin(), joined.begin() + static_cast<long>(n)), symbols);

    // With one place too few, the capacity check comes only with the last
    // place: everything before it decodes.
    BlockDecoder tooLong(block.data(), block.size(), table, n - 1);
    std::vector<uint8_t> front(n - 2);
    // With capacity n - 1, symbol i passes the check while n - 1 - i >= 2, that is for the first n
    // - 2 symbols: 15 of them when n = 17.
    EXPECT_EQ(tooLong.Decode(front.data(), front.size()), n - 2);
    EXPECT_EQ(tooLong.error(), Error::kNone);
    EXPECT_EQ(front, std::vector<uint8_t>(symbols.begin(), symbols.begin() + static_cast<long>(n - 2)));
    uint8_t more[2];
    // Symbol n - 2 finds only 1 free place, so the call writes nothing and fails.
    EXPECT_EQ(tooLong.Decode(more, 2), 0u);
    EXPECT_EQ(tooLong.error(), Error::kDstSizeTooSmall);
  }
}

// Every R in use: standard tables 1 to 6, C3 parks, compression levels 1 to 9.
INSTANTIATE_TEST_SUITE_P(AllR, RoundTripTest,
                         ::testing::Values(4.7, 2.75, 2.7, 2.6, 2.45, 1.0, 2.51, 3.44, 4.36, 9.3, 9.1, 8.6, 4.54));

TEST(DecompressBlockTest, ArbitraryBytesStayWithinBothBuffers) {
  const std::vector<int16_t> counts = BuildNormalizedCounts(2.45);
  DecodingTable table(kAnsTableLog);
  ASSERT_EQ(table.Build(counts, static_cast<unsigned>(counts.size() - 1), kAnsTableLog), Error::kNone);
  std::mt19937_64 rng(11);
  for (int round = 0; round < 2000; ++round) {
    // Sources are 1 to 40 random bytes, and capacities run from 0 to 63.
    std::vector<uint8_t> src(1 + rng() % 40);  // exact-size buffers: the sanitizer build sees any over-read
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    const size_t capacity = rng() % 64;
    std::vector<uint8_t> dst(capacity);
    const DecodeResult r = DecompressBlock(dst.data(), capacity, src.data(), src.size(), table);
    // A zero last byte has no end mark and must be refused. Other inputs may fail with any error,
    // as long as the count written stays within capacity.
    if (src.back() == 0) {
      EXPECT_EQ(r.error, Error::kGeneric);
    }
    EXPECT_LE(r.written, capacity);
  }
}

TEST(FseEncoderTest, RefusesWhatCannotBeABlock) {
  const std::vector<uint8_t> one = {0};
  // A decoded block holds at least two symbols, one from each initial state.
  EXPECT_THROW(testkit::FseEncode(one, kOffsetCounts, 5), std::invalid_argument);
  const std::vector<uint8_t> absent = {0, 40};
  // Symbol 40 lies past the 29 offset counts.
  EXPECT_THROW(testkit::FseEncode(absent, kOffsetCounts, 5), std::invalid_argument);
  std::vector<int16_t> bad = kOffsetCounts;
  bad[0] = 5;
  const std::vector<uint8_t> two = {0, 1};
  // The magnitudes now add up to 36, not 32.
  EXPECT_THROW(testkit::FseEncode(two, bad, 5), std::invalid_argument);
}

}  // namespace
}  // namespace kestrane::prover::fse
