/*
 * Tests plot opening against small synthetic plot files written to a temporary directory.
 * HeaderWithMemo builds a header just complete enough for the prover to open, around a chosen
 * memo. The tests check the memo-size layouts behind the key getters, the errors for empty-memo,
 * missing and blank paths, and byteToString's cut at the first zero byte.
 */
#include "pkg/plots/plots.h"

#include <gtest/gtest.h>

#include "pkg/hex/hex.h"
#include "prover/coding.h"
#include "testing/temp_dir.h"

namespace kestrane::plots {
namespace {

// A v2 header with the given memo, k = 32 and a two-entry C2 table: enough to open.
std::vector<uint8_t> HeaderWithMemo(const std::vector<uint8_t>& memo) {
  // Magic, a four-byte version field, then the 32-byte id 0..31, k, and the memo length as two
  // big-endian bytes.
  std::vector<uint8_t> b = {'P', 'L', 'O', 'T', 2, 0, 0, 0};
  for (int i = 0; i < 32; ++i) b.push_back(static_cast<uint8_t>(i));
  b.push_back(32);
  b.push_back(static_cast<uint8_t>(memo.size() >> 8));
  b.push_back(static_cast<uint8_t>(memo.size()));
  b.insert(b.end(), memo.begin(), memo.end());
  b.insert(b.end(), {0, 0, 0, 0});  // flags: no compression level
  // Ten 8-byte pointers follow, so the C2 table starts 80 bytes past the current end. The tenth
  // pointer is the table's start plus 8, where it ends.
  const uint64_t c2 = b.size() + 80;
  for (int slot = 1; slot <= 10; ++slot) {
    uint8_t p[8];
    prover::EncodeBE64(p, slot == 10 ? c2 + 8 : c2);
    b.insert(b.end(), p, p + 8);
  }
  // Two 4-byte big-endian entries, 1 and 2.
  b.insert(b.end(), {0, 0, 0, 1, 0, 0, 0, 2});
  return b;
}

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  // Byte i holds i+1, so each slice compared below is known by its first value.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i + 1);
  return v;
}

TEST(PlotsFile, MemoLayouts) {
  testkit::TempDir dir;
  struct Case {
    size_t memoSize;
    bool hasKey;
    size_t pool, farmerAt, secretAt;
  };
  // 128 takes the pool-key layout, while 112, 100 and 80 take the puzzle-hash layout. 79 is one
  // byte short of any key.
  const Case cases[] = {
      {128, true, 48, 48, 96},
      {112, true, 32, 32, 80},
      {100, true, 32, 32, 80},
      {80, true, 32, 32, 80},
      {79, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memoSize);
    const auto memo = Counting(c.memoSize);
    auto opened = Open(dir.Write("m" + std::to_string(c.memoSize) + ".plot", HeaderWithMemo(memo)));
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    const File& f = **opened;
    EXPECT_EQ(f.GetMemo(), memo);
    EXPECT_EQ(f.GetSize(), 32u);
    // The header's id bytes are 0..31, so the last one reads 31.
    EXPECT_EQ(f.GetId()[31], 31);
    auto key = f.GetFarmerPublicKey();
    if (!c.hasKey) {
      ASSERT_FALSE(key.has_value());
      EXPECT_TRUE(Is(key.error(), ErrNoFarmerPublicKey));
      EXPECT_TRUE(f.GetPoolPublicKeyBinary().empty());
      EXPECT_TRUE(f.GetFarmerPublicKeyBinary().empty());
      EXPECT_TRUE(f.GetSecurityKeyBinary().empty());
      continue;
    }
    const std::vector<uint8_t> farmer(memo.begin() + c.farmerAt, memo.begin() + c.farmerAt + 48);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, hex::Encode(farmer));
    // 48 key bytes encode as 96 hex characters.
    EXPECT_EQ(key->size(), 96u);
    EXPECT_EQ(f.GetFarmerPublicKeyBinary(), farmer);
    EXPECT_EQ(f.GetPoolPublicKeyBinary(), std::vector<uint8_t>(memo.begin(), memo.begin() + c.pool));
    EXPECT_EQ(f.GetSecurityKeyBinary(), std::vector<uint8_t>(memo.begin() + c.secretAt, memo.end()));
  }
}

TEST(PlotsFile, OpenFailures) {
  testkit::TempDir dir;
  auto empty = Open(dir.Write("empty-memo.plot", HeaderWithMemo({})));
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(Is(empty.error(), ErrMemoOutOfRange));

  const std::string missing = dir.File("missing.plot");
  auto none = Open(missing);
  ASSERT_FALSE(none.has_value());
  // The message comes back through the prover's error buffer.
  EXPECT_EQ(none.error().Text(), "Invalid file " + missing);

  auto blank = Open("");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().Text(), "");
}

TEST(PlotsFile, ByteToString) {
  // All zeros give "" because the first byte ends it, and a buffer with no zero gives "" too.
  EXPECT_EQ(byteToString(std::vector<uint8_t>(1024, 0)), "");
  EXPECT_EQ(byteToString({'a', 'b', 'c'}), "");
  EXPECT_EQ(byteToString({'a', 'b', 0, 'c'}), "ab");
}

}  // namespace
}  // namespace kestrane::plots
