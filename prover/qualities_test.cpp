/*
 * Builds small synthetic plots from random line-point tables and chosen f7 values, writes them
 * with the test kit's plot writer, opens them through the DiskProver API, and compares each
 * returned quality with one the test computes itself. The expected quality comes from walking the
 * test's own tables down from a table-7 entry, steered by byte 31 of the challenge, then hashing
 * the challenge with the final pair. Log output, stdout and the qualities callback all go through
 * process-wide state, so LookUp and the compressed test set that state before each lookup and
 * clear it afterwards. The cases cover uncompressed plots of both versions, concurrent lookups, a
 * removed file, C3 park size limits and compressed plots answered by a fake callback.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "prover/disk_prover.h"
#include "prover/flat.h"
#include "testing/fse_encoder.h"
#include "testing/plot_writer.h"
#include "testing/temp_dir.h"

namespace kestrane::prover {
namespace {

using u128 = unsigned __int128;
using Bytes = std::vector<uint8_t>;
using Challenge = std::array<uint8_t, 32>;

// One table of line points with the pair behind each, in line-point order.
struct Table {
  // Sorted ascending, and linePoints[i] is the line point of pairs[i].
  std::vector<u128> linePoints;
  std::vector<std::pair<uint64_t, uint64_t>> pairs;  // (x, y), x > y
};

// Draws random pairs below range and maps each to x(x-1)/2 + y; for example a=5 and b=2 give x=5,
// y=2 and the line point 12. Sorting and de-duplication run only when the list is full, so the
// loop keeps drawing until n distinct line points remain, and the final sort leaves them in order.
Table MakeTable(std::mt19937_64& rng, size_t n, uint64_t range) {
  std::vector<std::pair<u128, std::pair<uint64_t, uint64_t>>> items;
  std::vector<u128> seen;
  while (items.size() < n) {
    uint64_t a = rng() % range, b = rng() % range;
    // A line point needs x > y, so equal halves are drawn again.
    if (a == b) continue;
    const uint64_t x = std::max(a, b), y = std::min(a, b);
    const u128 lp = u128{x} * (x - 1) / 2 + y;
    items.push_back({lp, {x, y}});
    if (items.size() == n) {
      std::sort(items.begin(), items.end());
      items.erase(std::unique(items.begin(), items.end(),
                              [](const auto& l, const auto& r) { return l.first == r.first; }),
                  items.end());
    }
  }
  Table t;
  for (const auto& [lp, pair] : items) {
    t.linePoints.push_back(lp);
    t.pairs.push_back(pair);
  }
  return t;
}

// A plot's tables kept beside the file, so expected qualities come from the
// test's own walk.
struct TestPlot {
  testkit::PlotContent content;
  // Indexed by table number. Index 0 and any table below the end table stay empty.
  std::array<Table, 7> tables;  // 1..6
  testkit::PlotLayout layout;
  std::string path;

  // Level 0 ends at table 1, levels 1 to 7 at table 2, and higher levels at table 3.
  uint8_t EndTable() const {
    const uint8_t level = content.compressionLevel;
    return level == 0 ? 1 : level <= 7 ? 2 : 3;
  }
};

constexpr size_t kTableSize = 3000;  // two parks per table

// f7 values increase by one per position unless a test changes a delta.
TestPlot MakePlot(uint8_t k, int version, uint8_t level, size_t entries, std::vector<std::pair<size_t, uint64_t>> deltas) {
  // The seed depends only on k and level, so the same parameters always rebuild the same plot.
  std::mt19937_64 rng(k * 1000 + level);
  TestPlot p;
  p.content.k = k;
  p.content.version = version;
  p.content.compressionLevel = level;
  for (int i = 0; i < 32; ++i) p.content.id[i] = static_cast<uint8_t>(i * 7 + 1);
  p.content.memo = Bytes(112, 0x42);
  const uint8_t end = p.EndTable();
  for (uint8_t t = end; t <= 6; ++t) {
    // A pair in table t > 1 holds positions below kTableSize, so each half points at an entry of
    // table t-1. Table 1 draws values below 2^14, which fit in k bits for both k used here.
    p.tables[t] = MakeTable(rng, kTableSize, t == 1 ? (uint64_t{1} << 14) : kTableSize);
    p.content.linePoints[t - 1] = p.tables[t].linePoints;
  }
  // With f starting at 100, entry i holds 100 + i until a delta changes it. A delta of 0 repeats
  // the previous value, and a delta of 2 skips a value.
  std::vector<uint64_t> step(entries, 1);
  for (const auto& [at, d] : deltas) step[at] = d;
  uint64_t f = 100;
  for (size_t i = 0; i < entries; ++i) {
    if (i > 0) f += step[i];
    p.content.f7.push_back(f);
    // Each table-7 entry points at a random table-6 entry.
    p.content.table6Positions.push_back(rng() % p.tables[6].pairs.size());
  }
  return p;
}

void Write(TestPlot& p, const testkit::TempDir& dir, const std::string& name) {
  p.path = dir.File(name);
  // The layout keeps the written table pointers, which the tests use to patch parks.
  p.layout = testkit::WritePlot(p.path, p.content);
}

// Starts from a fixed byte pattern and overwrites the first k bits with target, most significant
// bit first. For k = 18 and b = 0, target bit 17 goes into mask 0x80 of c[0].
Challenge ChallengeFor(uint64_t target, uint8_t k, uint8_t last) {
  Challenge c{};
  for (int i = 0; i < 32; ++i) c[i] = static_cast<uint8_t>(0x5c + 13 * i);
  // The first k bits are the target.
  for (unsigned b = 0; b < k; ++b) {
    const unsigned bit = k - 1 - b;
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (b % 8));
    if ((target >> bit) & 1) c[b / 8] |= mask;
    else c[b / 8] &= static_cast<uint8_t>(~mask);
  }
  // Byte 31 is set last. It lies past the first k bits for both k used here, and it steers the
  // walk.
  c[31] = last;
  return c;
}

// The message is the challenge, then y's k bits, then x's k bits, big-endian and zero-padded to
// whole bytes. For k = 20 that is 32 + 5 = 37 bytes before SHA-256.
Bytes Quality(const Challenge& c, uint64_t y, uint64_t x, uint8_t k) {
  Bytes msg(c.begin(), c.end());
  msg.resize(32 + (2 * k + 7) / 8, 0);
  for (unsigned i = 0; i < 2u * k; ++i) {
    const uint64_t v = i < k ? y : x;
    const unsigned bit = i < k ? k - 1 - i : 2 * k - 1 - i;
    if ((v >> bit) & 1) msg[32 + i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
  }
  Bytes out(32);
  SHA256(msg.data(), msg.size(), out.data());
  return out;
}

// position is the chosen half's index in the end table; other is the sibling half, which
// compressed plots at level 6 and above also send.
struct Walk {
  uint64_t position;
  uint64_t other;
};

// The test's own walk from a table-7 entry down to the end table.
Walk WalkDown(const TestPlot& p, size_t f7Index, uint8_t last) {
  Walk w{p.content.table6Positions[f7Index], 0};
  for (uint8_t t = 6; t > p.EndTable(); --t) {
    const auto [x, y] = p.tables[t].pairs[w.position];
    // Table t reads bit t-2 of byte 31: table 6 reads bit 4 and table 2 reads bit 0. So 0x1F takes
    // x at every table from 6 down to 2.
    const bool takeX = (last >> (t - 2)) & 1;
    w.position = takeX ? x : y;
    w.other = takeX ? y : x;
  }
  return w;
}

Bytes ExpectedQuality(const TestPlot& p, size_t f7Index, const Challenge& c) {
  const Walk w = WalkDown(p, f7Index, c[31]);
  // Takes the final pair from table 1, so this expected value fits only uncompressed plots. The
  // compressed test builds its expectations from the callback's answers instead.
  const auto [x, y] = p.tables[1].pairs[w.position];
  return Quality(c, y, x, p.content.k);
}

// Filled by RecordLog while LookUp has it registered, and cleared before each lookup.
std::vector<std::string> g_logged;
void RecordLog(const char* text) { g_logged.emplace_back(text); }

struct Lookup {
  std::vector<Bytes> qualities;
  bool returnedNull = true;
  int32_t success = 0;
  std::vector<std::string> logged;
  std::string stdoutText;
};

Lookup LookUp(DiskProver* prover, const Challenge& c) {
  Lookup r;
  g_logged.clear();
  RegisterLogCallback(RecordLog);
  // Lets a test see whether the call overwrote success. The failing cases expect -7 to remain.
  r.success = -7;
  ::testing::internal::CaptureStdout();
  Qualities* q = GetQualitiesForChallenge(prover, c.data(), &r.success, -1);
  r.stdoutText = ::testing::internal::GetCapturedStdout();
  RegisterLogCallback(nullptr);
  r.logged = g_logged;
  if (q != nullptr) {
    r.returnedNull = false;
    EXPECT_GE(GetQualitiesCount(q), 1);
    // Reads each quality through both accessors and checks that they agree.
    for (int32_t i = 0; i < q->nLen; ++i) {
      const uint8_t* s = getQualitiesIndex(q, i);
      r.qualities.emplace_back(s, s + 32);
      uint8_t copy[32] = {};
      CopyQuality(q, i, copy, 32);
      EXPECT_EQ(Bytes(copy, copy + 32), r.qualities.back());
    }
    releaseQualities(q);
  }
  return r;
}

// Handles live for the process in the miner; tests release theirs.
std::unique_ptr<DiskProver> Open(const TestPlot& p) {
  // CreateDiskProver writes its error message here, and the expectation prints it.
  char error[1024] = {};
  std::unique_ptr<DiskProver> prover(CreateDiskProver(p.path.c_str(), error));
  EXPECT_NE(prover, nullptr) << error;
  return prover;
}

// Positions with a planned shape: 500 matches once; 2046..2049 match together
// across the first table-7 park boundary; 700's value minus one is absent;
// 10000 and 10001 share the second C1 checkpoint's value.
std::vector<std::pair<size_t, uint64_t>> Shape() {
  // With f7[i] = 100 + i, positions 2046 to 2049 all hold 2146. f7[700] is two above f7[699], and
  // f7[10001] repeats f7[10000].
  return {{2047, 0}, {2048, 0}, {2049, 0}, {700, 2}, {10001, 0}};
}

class QualitiesTest : public ::testing::TestWithParam<std::tuple<uint8_t, int>> {};

TEST_P(QualitiesTest, UncompressedLookups) {
  const auto [k, version] = GetParam();
  testkit::TempDir dir;
  TestPlot p = MakePlot(k, version, 0, 25000, Shape());
  Write(p, dir, "plot.plot");
  const std::unique_ptr<DiskProver> owner = Open(p);
  DiskProver* prover = owner.get();
  ASSERT_NE(prover, nullptr);
  const auto& f7 = p.content.f7;

  struct Case {
    const char* name;
    uint64_t target;
    std::vector<size_t> positions;
  };
  // The second case's target of 5 lies below f7[0] = 100.
  const Case cases[] = {
      {"no match", f7[700] - 1, {}},
      {"below the first C2 entry", 5, {}},
      {"one match", f7[500], {500}},
      {"consecutive matches over two table-7 parks", f7[2046], {2046, 2047, 2048, 2049}},
      {"checkpoint equal to the target", f7[10000], {10000, 10001}},
      {"match in the last park", f7[21000], {21000}},
  };
  for (const Case& c : cases) {
    // Byte 31 picks the half at each table: 0x1F the x side throughout, 0x00 the y side, 0x0A a mix.
    for (uint8_t last : {uint8_t{0x00}, uint8_t{0x1F}, uint8_t{0x0A}}) {
      SCOPED_TRACE(std::string(c.name) + " byte31=" + std::to_string(last));
      const Challenge challenge = ChallengeFor(c.target, k, last);
      const Lookup r = LookUp(prover, challenge);
      // A lookup with no match still reports success, with no log and no stdout. Only the returned
      // pointer is null.
      EXPECT_EQ(r.success, 1);
      EXPECT_TRUE(r.logged.empty());
      EXPECT_EQ(r.stdoutText, "");
      std::vector<Bytes> expected;
      for (size_t pos : c.positions) expected.push_back(ExpectedQuality(p, pos, challenge));
      EXPECT_EQ(r.qualities, expected);
      EXPECT_EQ(r.returnedNull, expected.empty());
    }
  }
}

// Covers each combination of k 18 or 20 with version 1 or 2.
INSTANTIATE_TEST_SUITE_P(Plots, QualitiesTest,
                         ::testing::Values(std::make_tuple(uint8_t{18}, 1), std::make_tuple(uint8_t{20}, 2),
                                           std::make_tuple(uint8_t{18}, 2), std::make_tuple(uint8_t{20}, 1)));

TEST(Qualities, ConcurrentLookupsOnOneHandle) {
  testkit::TempDir dir;
  TestPlot p = MakePlot(20, 2, 0, 12000, {{2047, 0}});
  Write(p, dir, "shared.plot");
  const std::unique_ptr<DiskProver> owner = Open(p);
  // Threads alternate between two handles on one file, so both one shared handle and separate
  // handles are read at the same time.
  const std::unique_ptr<DiskProver> other = Open(p);
  std::vector<Challenge> challenges;
  std::vector<std::vector<Bytes>> expected;
  for (size_t at : {size_t{10}, size_t{2046}, size_t{9000}}) {
    // The entry index cast to a byte steers the walk: 10 gives 0x0A, 2046 gives 0xFE and 9000
    // gives 0x28.
    challenges.push_back(ChallengeFor(p.content.f7[at], 20, static_cast<uint8_t>(at)));
    std::vector<Bytes> e{ExpectedQuality(p, at, challenges.back())};
    // The zero delta at 2047 makes entry 2047 equal to entry 2046, so that challenge has two
    // qualities.
    if (at == 2046) e.push_back(ExpectedQuality(p, 2047, challenges.back()));
    expected.push_back(e);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      DiskProver* prover = t % 2 == 0 ? owner.get() : other.get();
      for (int i = 0; i < 30; ++i) {
        // Each thread starts at a different challenge, so the threads mix challenges.
        const size_t c = static_cast<size_t>(i + t) % challenges.size();
        int32_t success = 0;
        Qualities* q = GetQualitiesForChallenge(prover, challenges[c].data(), &success, -1);
        std::vector<Bytes> got;
        for (int32_t j = 0; q != nullptr && j < q->nLen; ++j) got.emplace_back(q->qualities[j], q->qualities[j] + 32);
        if (q != nullptr) releaseQualities(q);
        // Mismatches are counted in an atomic and checked once all threads have joined.
        if (got != expected[c] || success != 1) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Qualities, VanishedPlotFile) {
  testkit::TempDir dir;
  TestPlot p = MakePlot(20, 2, 0, 12000, {});
  Write(p, dir, "gone.plot");
  const std::unique_ptr<DiskProver> owner = Open(p);
  DiskProver* prover = owner.get();
  // The file is removed after the handle is open, so the lookup's own open of the path fails.
  ASSERT_EQ(std::remove(p.path.c_str()), 0);
  const Lookup r = LookUp(prover, ChallengeFor(p.content.f7[5], 20, 0));
  EXPECT_TRUE(r.returnedNull);
  EXPECT_EQ(r.success, -7);
  EXPECT_EQ(r.logged, std::vector<std::string>{"Invalid file " + p.path});
  EXPECT_EQ(r.stdoutText, "GetQualitiesForChallenge exception : Invalid file " + p.path + "\n");
}

// Writes v big-endian at offset. An ASSERT failure returns from this function early.
void PatchBE16(const std::string& path, uint64_t offset, uint16_t v) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, static_cast<long>(offset), SEEK_SET), 0);
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  ASSERT_EQ(std::fwrite(b, 1, 2, f), 2u);
  std::fclose(f);
}

TEST(Qualities, C3SizeLimits) {
  testkit::TempDir dir;
  for (uint8_t k : {uint8_t{18}, uint8_t{20}}) {
    SCOPED_TRACE(static_cast<int>(k));
    // These are the C3 park sizes the test assumes for each k.
    const uint64_t park = k < 20 ? 10000 : 3000;
    TestPlot p = MakePlot(k, 2, 0, 12000, {});
    Write(p, dir, "limits.plot");
    const Challenge c = ChallengeFor(p.content.f7[42], k, 3);
    // The largest size the park holds is still decoded: with zero padding in
    // place of coded data the decoder fails, which shows the park was read.
    PatchBE16(p.path, p.layout.tablePointers[10], static_cast<uint16_t>(park - 2));
    const std::unique_ptr<DiskProver> prover = Open(p);
    Lookup r = LookUp(prover.get(), c);
    EXPECT_TRUE(r.returnedNull);
    EXPECT_EQ(r.success, -7);
    EXPECT_EQ(r.logged.size(), 1u);
    // One byte more is an empty answer, silently.
    PatchBE16(p.path, p.layout.tablePointers[10], static_cast<uint16_t>(park - 1));
    r = LookUp(prover.get(), c);
    EXPECT_TRUE(r.returnedNull);
    EXPECT_EQ(r.success, 1);
    EXPECT_TRUE(r.logged.empty());
  }
}

TEST(Qualities, C3ParkCodedToItsFullRoom) {
  // Random deltas up to 115 code to about 1.7 bytes each: find the count whose
  // block is exactly 2998 bytes, the whole room of a k-20 park.
  std::mt19937_64 rng(7);
  std::vector<uint8_t> deltas;
  size_t size = 0;
  while (size < 2998) {
    deltas.push_back(static_cast<uint8_t>(rng() % 116));
    // Coding needs at least two deltas. The loop stops at the first count reaching 2998, which may
    // overshoot.
    if (deltas.size() >= 2) size = testkit::EncodeDeltasAns(deltas, 1.0).size();
  }
  if (size != 2998) GTEST_SKIP() << "no delta count codes to exactly 2998 bytes";

  std::vector<std::pair<size_t, uint64_t>> shape;
  // The deltas start at entry 10001, so they code into the second C3 park, whose size field the
  // assert below reads at the C3 start plus 3000.
  for (size_t i = 0; i < deltas.size(); ++i) shape.push_back({10001 + i, deltas[i]});
  TestPlot p = MakePlot(20, 2, 0, 10001 + deltas.size(), shape);
  testkit::TempDir dir;
  Write(p, dir, "full.plot");
  const uint64_t park1 = p.layout.tablePointers[10] + 3000;
  const Bytes file = testkit::ReadFileBytes(p.path);
  ASSERT_EQ(file[park1] * 256 + file[park1 + 1], 2998);

  size_t at = 10003;  // a value met once, with a larger one after it
  while (!(p.content.f7[at - 1] < p.content.f7[at] && p.content.f7[at] < p.content.f7[at + 1])) ++at;
  const Challenge c = ChallengeFor(p.content.f7[at], 20, 0x11);
  const std::unique_ptr<DiskProver> prover = Open(p);
  EXPECT_EQ(LookUp(prover.get(), c).qualities, std::vector<Bytes>{ExpectedQuality(p, at, c)});
  // 2999 data bytes plus the size field exceed the 3000-byte park.
  PatchBE16(p.path, park1, 2999);
  const Lookup r = LookUp(prover.get(), c);
  EXPECT_TRUE(r.returnedNull);
  EXPECT_EQ(r.success, 1);
  EXPECT_TRUE(r.logged.empty());
}

// A qualities callback that answers from the test's tables.
struct Recorded {
  GRCompressedQualitiesRequest request;
  LinePoint linePoints[2];
  Bytes plotId;
  Bytes challenge;
};
std::vector<Recorded> g_requests;
// Index of the request that fails; -1 answers every request.
int g_failAt = -1;
// One (x1, x2) answer per request, in request order.
std::vector<std::pair<uint64_t, uint64_t>> g_answers;

int32_t FakeQualities(GRCompressedQualitiesRequest* request) {
  const size_t n = g_requests.size();
  // Copies the request, its line points and 32 bytes each of plot id and challenge, so the test
  // can check them after the call.
  g_requests.push_back({*request,
                        {request->linePoints[0], request->linePoints[1]},
                        Bytes(request->plotId, request->plotId + 32),
                        Bytes(request->challenge, request->challenge + 32)});
  if (static_cast<int>(n) == g_failAt) return 0;
  request->x1 = g_answers[n].first;
  request->x2 = g_answers[n].second;
  return GRResult_OK;
}

TEST(Qualities, CompressedPlotsAskTheCallback) {
  testkit::TempDir dir;
  // Level 5 sends one line point. Levels 6 and 9 also send the sibling, and level 9 ends at table
  // 3.
  for (uint8_t level : {uint8_t{5}, uint8_t{6}, uint8_t{9}}) {
    SCOPED_TRACE(static_cast<int>(level));
    // The zero deltas make entries 4000 to 4002 equal, so one challenge matches three entries.
    TestPlot p = MakePlot(20, 2, level, 12000, {{4001, 0}, {4002, 0}});
    Write(p, dir, "c.plot");
    const std::unique_ptr<DiskProver> owner = Open(p);
  DiskProver* prover = owner.get();
    ASSERT_EQ(GetCompressionLevel(prover), level);
    const Challenge c = ChallengeFor(p.content.f7[4000], 20, 0x15);
    g_answers = {{901, 77}, {12345, 6}, {70000, 69999}};

    // Every entry answered: three qualities, from the callback's pairs.
    g_requests.clear();
    g_failAt = -1;
    RegisterQualitiesXPairCallback(FakeQualities);
    Lookup r = LookUp(prover, c);
    ASSERT_EQ(g_requests.size(), 3u);
    std::vector<Bytes> expected;
    for (size_t i = 0; i < 3; ++i) {
      // x1 is passed as x and x2 as y, the argument order QualitiesOfEntries uses.
      expected.push_back(Quality(c, g_answers[i].second, g_answers[i].first, 20));
      const Recorded& got = g_requests[i];
      const Walk w = WalkDown(p, 4000 + i, c[31]);
      const Table& end = p.tables[p.EndTable()];
      EXPECT_EQ(got.plotId, Bytes(p.content.id.begin(), p.content.id.end()));
      EXPECT_EQ(got.challenge, Bytes(c.begin(), c.end()));
      EXPECT_EQ(got.request.compressionLevel, level);
      const u128 first = end.linePoints[w.position];
      EXPECT_EQ(got.linePoints[0].Hi, static_cast<uint64_t>(first >> 64));
      EXPECT_EQ(got.linePoints[0].Lo, static_cast<uint64_t>(first));
      // Below level 6 the second line point is expected to stay zero.
      const u128 second = level >= 6 ? end.linePoints[w.other] : 0;
      EXPECT_EQ(got.linePoints[1].Hi, static_cast<uint64_t>(second >> 64));
      EXPECT_EQ(got.linePoints[1].Lo, static_cast<uint64_t>(second));
    }
    EXPECT_EQ(r.qualities, expected);

    // A failed answer ends the list; the entries before it keep their qualities.
    g_requests.clear();
    // The second request fails: two requests are made, and only the first entry's quality is kept.
    g_failAt = 1;
    r = LookUp(prover, c);
    EXPECT_EQ(g_requests.size(), 2u);
    EXPECT_EQ(r.qualities, std::vector<Bytes>{expected[0]});
    EXPECT_EQ(r.success, 1);

    // No callback counts as a failed one: nothing to hand out.
    RegisterQualitiesXPairCallback(nullptr);
    r = LookUp(prover, c);
    EXPECT_TRUE(r.returnedNull);
    EXPECT_EQ(r.success, 1);
    EXPECT_TRUE(r.logged.empty());
  }
}

}  // namespace
}  // namespace kestrane::prover
