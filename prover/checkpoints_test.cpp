#include "prover/checkpoints.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "prover/disk_prover.h"
#include "prover/exceptions.h"
#include "prover/flat.h"
#include "testing/fse_encoder.h"
#include "testing/plot_writer.h"
#include "testing/temp_dir.h"

namespace kestrane::prover {
namespace {

using Positions = std::vector<uint64_t>;

// A small written plot: f7 = 1, 2, 3, ... k = 20.
testkit::PlotContent Content() {
  testkit::PlotContent c;
  c.k = 20;
  for (uint64_t i = 0; i < 30; ++i) {
    c.f7.push_back(i + 1);
    c.table6Positions.push_back(i);
  }
  for (auto& table : c.linePoints) {
    for (unsigned __int128 v = 1; v <= 40; ++v) table.push_back(v * v * 1000);
  }
  return c;
}

// C3 parks decoded from memory, at k = 20.
TEST(ScanC3Park, ExitRules) {
  const uint8_t k = 20;
  const uint64_t top = (uint64_t{1} << k) - 1;

  struct Case {
    const char* name;
    std::vector<uint8_t> deltas;  // first deltas; the rest of the 10000 are zero unless fill is set
    uint8_t fill;
    uint64_t start;
    uint64_t target;
    uint64_t park;
    Positions expected;
  };
  std::vector<uint8_t> nearEnd(9997, 0);  // f stays, then reaches the target at 9998
  nearEnd.push_back(1);
  nearEnd.push_back(1);
  std::vector<uint8_t> beforeEnd(9996, 0);  // target at 9997, larger at 9998
  beforeEnd.push_back(1);
  beforeEnd.push_back(1);
  // Blocks of more deltas than a park holds: the decoder's end-of-block check
  // fails only once the scan needs the park's last delta, which a scan ending
  // at the park's last position never does.
  std::vector<uint8_t> longMatch = {1, 1, 1};
  longMatch.resize(10050, 1);
  const std::vector<uint8_t> longFlat(10050, 0);
  const Case cases[] = {
      {"one match then larger", {1, 1, 1}, 1, 10, 12, 0, {2}},
      {"several matches in a row", {1, 0, 0, 3}, 1, 10, 11, 0, {1, 2, 3}},
      {"start above the target", {1}, 1, 13, 12, 0, {}},
      {"start equal to the target is never reported", {1}, 1, 12, 12, 0, {}},
      {"no value equals the target", {2, 2}, 1, 10, 11, 0, {}},
      {"the larger value at the park's last position", nearEnd, 0, 50, 51, 0, {}},
      {"the larger value just before it", beforeEnd, 0, 50, 51, 0, {9997}},
      {"second park counts from its own start", {0, 5}, 1, 70, 70, 1, {10001}},
      {"a value reaching 2^k - 1", {1, 1, 1}, 1, top - 2, top - 1, 0, {}},
      {"a value just below 2^k - 1", {1, 1, 1}, 1, top - 3, top - 2, 0, {1}},
      {"zero tail after a match", {1}, 0, 10, 11, 0, {}},
      {"a block too long for the park, matched early", longMatch, 0, 10, 12, 0, {2}},
      {"a block too long for the park, scanned to its last position", longFlat, 0, 50, 51, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> deltas = c.deltas;
    if (c.fill != 0) deltas.resize(9999, c.fill);
    if (deltas.size() < 2) deltas.push_back(0);
    const std::vector<uint8_t> coded = testkit::EncodeDeltasAns(deltas, 1.0);
    EXPECT_EQ(ScanC3Park(k, c.start, c.target, static_cast<int64_t>(c.park * kC1Spacing), coded, c.park), c.expected);
  }
  // Started one position before park 1, the scan needs all 10000 deltas and meets the check.
  try {
    ScanC3Park(k, 50, 51, 9999, testkit::EncodeDeltasAns(longFlat, 1.0), 1);
    ADD_FAILURE() << "no failure";
  } catch (const InvalidStateException& e) {
    EXPECT_STREQ(e.what(), "Destination buffer is too small");
  }
}

std::vector<std::string> g_logged;
void Record(const char* text) { g_logged.emplace_back(text); }

void Patch(const std::string& path, uint64_t at, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, static_cast<long>(at), SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

void PatchBE64(const std::string& path, uint64_t at, uint64_t v) {
  std::vector<uint8_t> b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
  Patch(path, at, b);
}

struct Outcome {
  bool null;
  int32_t success;
  std::vector<std::string> logged;
};

Outcome Ask(DiskProver* prover, uint64_t target) {
  uint8_t challenge[32] = {};
  challenge[0] = static_cast<uint8_t>(target >> 12);
  challenge[1] = static_cast<uint8_t>(target >> 4);
  challenge[2] = static_cast<uint8_t>(target << 4);
  g_logged.clear();
  RegisterLogCallback(Record);
  Outcome o{true, -1, {}};
  ::testing::internal::CaptureStdout();
  Qualities* q = GetQualitiesForChallenge(prover, challenge, &o.success, -1);
  ::testing::internal::GetCapturedStdout();
  RegisterLogCallback(nullptr);
  o.null = q == nullptr;
  if (q != nullptr) releaseQualities(q);
  o.logged = g_logged;
  return o;
}

TEST(C1Walk, CorruptAndTruncatedTables) {
  testkit::TempDir dir;
  const std::string path = dir.File("c1.plot");
  const testkit::PlotLayout layout = testkit::WritePlot(path, Content());
  const uint64_t pointerSlot8 = 4 + 4 + 32 + 1 + 2 + 0 + 4 + 7 * 8;  // v2, empty memo, no level

  // A first C1 entry above the target: nothing accepted, an empty answer.
  Patch(path, layout.tablePointers[8], {0xff, 0xff, 0xf0});
  std::unique_ptr<DiskProver> owner(CreateDiskProver(path.c_str(), nullptr));
  DiskProver* prover = owner.get();
  ASSERT_NE(prover, nullptr);
  Outcome o = Ask(prover, 5);
  EXPECT_TRUE(o.null);
  EXPECT_EQ(o.success, 1);
  EXPECT_TRUE(o.logged.empty());

  // C1 moved to the last 6 bytes of the file: two entries 1 and 2, then the
  // file ends. The walk needs a third entry and fails naming it.
  Patch(path, layout.fileSize - 6, {0x00, 0x00, 0x10, 0x00, 0x00, 0x20});
  PatchBE64(path, pointerSlot8, layout.fileSize - 6);
  owner.reset(CreateDiskProver(path.c_str(), nullptr));
  prover = owner.get();
  ASSERT_NE(prover, nullptr);
  o = Ask(prover, 5);
  EXPECT_TRUE(o.null);
  EXPECT_EQ(o.success, -1);
  EXPECT_EQ(o.logged, std::vector<std::string>{"badbit or failbit after reading size 3 at position " +
                                                std::to_string(layout.fileSize)});

  // Entries 1 and 0: the zero ends the walk before the missing entry is needed.
  Patch(path, layout.fileSize - 6, {0x00, 0x00, 0x10, 0x00, 0x00, 0x00});
  o = Ask(prover, 5);
  for (const std::string& line : o.logged) EXPECT_EQ(line.find("badbit"), std::string::npos) << line;
}

void PutEntry(std::vector<uint8_t>& out, uint64_t v) {  // k = 20: 3 bytes
  v <<= 4;
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void SetBE64(std::vector<uint8_t>& bytes, uint64_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

TEST(FindF7Entries, C2PicksTheC1Run) {
  // The checkpoint tables of a plot with over 2*10^8 table-7 entries: C1 holds
  // 20001 values 10*i + 5, C2 every 10000th. Only the C3 and table-7 parks the
  // lookup reaches are written, far into a sparse file.
  std::vector<uint8_t> bytes = testkit::BuildPlot(Content());
  const uint64_t slots = 4 + 4 + 32 + 1 + 2 + 4;  // v2, empty memo, no level
  const uint64_t c1At = bytes.size();
  for (uint64_t i = 0; i <= 20000; ++i) PutEntry(bytes, 10 * i + 5);
  PutEntry(bytes, 0);
  const uint64_t c2At = bytes.size();
  // Three entries, the most k = 20 allows; the last is never read.
  for (uint64_t v : {uint64_t{5}, uint64_t{100005}, uint64_t{200005}}) PutEntry(bytes, v);
  const uint64_t c3At = bytes.size();
  const uint64_t p7At = c3At + 4096;
  SetBE64(bytes, slots + 8 * 6, p7At);
  SetBE64(bytes, slots + 8 * 7, c1At);
  SetBE64(bytes, slots + 8 * 8, c2At);
  SetBE64(bytes, slots + 8 * 9, c3At);

  std::vector<uint8_t> c3Park;
  const std::vector<uint8_t> coded = testkit::EncodeDeltasAns(std::vector<uint8_t>(9999, 1), 1.0);
  c3Park.push_back(static_cast<uint8_t>(coded.size() >> 8));
  c3Park.push_back(static_cast<uint8_t>(coded.size()));
  c3Park.insert(c3Park.end(), coded.begin(), coded.end());
  c3Park.resize(3000, 0);
  testkit::TempDir dir;
  const std::string path = dir.Write("c2.plot", bytes);
  // The C3 park of C1 entry c1, and the table-7 entry at f7 position q (alone in its park).
  auto putProof = [&](uint64_t c1, uint64_t q, uint64_t entry) {
    std::vector<uint8_t> p7Park(21 * 256, 0);
    for (unsigned b = 0; b < 21; ++b) {
      if ((entry >> (20 - b)) & 1) {
        const uint64_t bit = (q % kParkEntryCount) * 21 + b;
        p7Park[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
      }
    }
    Patch(path, c3At + c1 * 3000, c3Park);
    Patch(path, p7At + (q / kParkEntryCount) * p7Park.size(), p7Park);
  };
  // target = C1[10037] + 3: C2 gives s = 10000, C1 gives c1 = 10037, the park position 3.
  const uint64_t c1 = 10037;
  const uint64_t entry = 0x1ABCD;
  putProof(c1, c1 * kC1Spacing + 3, entry);
  // target = C2[1] = C1[10000]: the run starts at that C2 entry, and the
  // checkpoint itself is the match.
  const uint64_t atC2 = 0x0F00D;
  putProof(10000, 10000 * kC1Spacing, atC2);
  // The park before it, so that a lookup one C2 run early reads a park and answers wrongly.
  Patch(path, c3At + 9999 * 3000, c3Park);

  DiskProver prover(path);
  EXPECT_EQ(prover.GetC2Entries(), (std::vector<uint64_t>{5, 100005}));
  POSFile file(path);
  uint8_t challenge[32] = {};
  auto lookUp = [&](uint64_t target) {
    challenge[0] = static_cast<uint8_t>(target >> 12);
    challenge[1] = static_cast<uint8_t>(target >> 4);
    challenge[2] = static_cast<uint8_t>(target << 4);
    return prover.FindF7Entries(file, challenge);
  };
  EXPECT_EQ(lookUp(10 * c1 + 5 + 3), std::vector<uint64_t>{entry});
  EXPECT_EQ(lookUp(100005), std::vector<uint64_t>{atC2});
  EXPECT_EQ(lookUp(4), std::vector<uint64_t>{});  // below C2 entry 0
}

TEST(FindF7Entries, Table7ParkOfK64IsRefused) {
  // k = 64 gives table-7 parks of 65 * 2048 bits, more than their store holds.
  std::vector<uint8_t> bytes = testkit::BuildPlot(Content());
  bytes[40] = 64;
  const uint64_t slots = 4 + 4 + 32 + 1 + 2 + 4;
  auto put64 = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (56 - 8 * i)));
  };
  const uint64_t c1At = bytes.size();
  put64(1000);
  put64(0);
  const uint64_t c2At = bytes.size();
  put64(1000);
  put64(1000);
  const uint64_t c3At = bytes.size();
  const std::vector<uint8_t> coded = testkit::EncodeDeltasAns(std::vector<uint8_t>(9999, 1), 1.0);
  bytes.push_back(static_cast<uint8_t>(coded.size() >> 8));
  bytes.push_back(static_cast<uint8_t>(coded.size()));
  bytes.insert(bytes.end(), coded.begin(), coded.end());
  bytes.resize(c3At + 3000 + 65 * 256, 0);
  SetBE64(bytes, slots + 8 * 6, c3At + 3000);
  SetBE64(bytes, slots + 8 * 7, c1At);
  SetBE64(bytes, slots + 8 * 8, c2At);
  SetBE64(bytes, slots + 8 * 9, c3At);
  testkit::TempDir dir;
  const std::string path = dir.Write("k64.plot", bytes);
  DiskProver prover(path);
  ASSERT_EQ(prover.GetSize(), 64);
  POSFile file(path);
  uint8_t challenge[32] = {};
  challenge[6] = 0x03;  // 1001: one past the checkpoint
  challenge[7] = 0xE9;
  EXPECT_THROW(prover.FindF7Entries(file, challenge), std::invalid_argument);
  challenge[7] = 0xE7;  // 999: below C2, nothing to read
  EXPECT_TRUE(prover.FindF7Entries(file, challenge).empty());
}

}  // namespace
}  // namespace kestrane::prover
