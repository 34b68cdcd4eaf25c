/*
 * Tests the miner's scan path: first the free functions that build the iteration challenge, apply
 * the plot filter, and run the iterations gate and the best-quality gate, then ScanPlots end to
 * end over a FakePlot whose qualities, proof and keys each test sets. The fixture wires ScanEnv's
 * validate and submit callbacks to record calls. Each test then reads back how many proofs were
 * validated and which SubmitProof values were sent, and checks log lines through a Debug-level
 * LogCapture. Hash outputs cannot be set directly, so some tests search for a plot id or challenge
 * byte that makes a gate pass or fail.
 */
#include "miner/space.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "pkg/hex/hex.h"
#include "pkg/log/log.h"
#include "pkg/plots/utils.h"
#include "testing/log_capture.h"

namespace kestrane::miner {
namespace {

// Reference hash for the assertions: SHA-256 over a followed by b, always 32 bytes out.
Bytes Sha(const Bytes& a, const Bytes& b) {
  Bytes joined(a);
  joined.insert(joined.end(), b.begin(), b.end());
  Bytes out(32);
  SHA256(joined.data(), joined.size(), out.data());
  return out;
}

TEST(Scan, IterationChallengeAppendsTheCounterBigEndian) {
  std::array<uint8_t, 32> c{};
  for (int i = 0; i < 32; ++i) c[i] = static_cast<uint8_t>(i * 7);
  // The counter is written as 8 big-endian bytes after the challenge, so 1 becomes seven zero
  // bytes and then 0x01.
  EXPECT_EQ(IterationChallenge(c, 1), Sha(Bytes(c.begin(), c.end()), {0, 0, 0, 0, 0, 0, 0, 1}));
  // A negative counter is taken in two's complement, so -1 gives eight 0xff bytes.
  EXPECT_EQ(IterationChallenge(c, -1), Sha(Bytes(c.begin(), c.end()), Bytes(8, 0xff)));
}

// checkFilter, and a PlotFilter reused over many ids of one challenge.
TEST(Scan, FilterReadsTheHashLittleEndian) {
  // Fixed seed, so the 200 rounds see the same challenges and ids on every run.
  std::mt19937_64 rng(7);
  const int64_t filterBits[] = {0, 1, 9, 16, 31, 32};
  for (int round = 0; round < 200; ++round) {
    Bytes challenge(32);
    for (auto& b : challenge) b = static_cast<uint8_t>(rng());
    std::vector<std::unique_ptr<PlotFilter>> filters;
    for (int64_t bits : filterBits) filters.push_back(std::make_unique<PlotFilter>(challenge, bits));
    // Ids of 32 bytes, and of other lengths, which take the filter's other path.
    const size_t idSizes[] = {32, 32, 32, 32, 32, 32, 32, 0, 31, 33};
    for (size_t idSize : idSizes) {
      Bytes id(idSize);
      for (auto& b : id) b = static_cast<uint8_t>(rng());
      // The filter hashes the id first and then the challenge, which is the order Sha joins them
      // in.
      const Bytes f = Sha(id, challenge);
      for (size_t j = 0; j < std::size(filterBits); ++j) {
        const int64_t bits = filterBits[j];
        bool pass = true;  // the lowest `bits` bits, byte 0 first
        // Bit i is read from byte i/8 at position i%8, counting from the least significant bit.
        // With bits 0 the loop never runs and every id passes.
        for (int64_t i = 0; i < bits; ++i) pass = pass && ((f[i / 8] >> (i % 8)) & 1) == 0;
        ASSERT_EQ(checkFilter(id, challenge, bits), pass) << "bits " << bits;
        // The PlotFilter was built once per challenge and is reused across all ids, so it must
        // agree with the one-shot checkFilter for every id and bit count.
        ASSERT_EQ(filters[j]->Passes(id.data(), id.size()), pass) << "bits " << bits;
      }
    }
  }
}

TEST(Scan, IterationsGate) {
  const uint64_t limit = 360ull * 12216795864ull;  // p / 2 / 12216795864 < 180
  // FilterBits 0: m = 40960.
  EXPECT_TRUE(PassesIterationsGate((limit - 1) / 40960, 0));
  EXPECT_FALSE(PassesIterationsGate(limit / 40960 + 1, 0));
  // 16 bits and more: m = 0, everything passes.
  EXPECT_TRUE(PassesIterationsGate(~uint64_t{0}, 16));
  EXPECT_TRUE(PassesIterationsGate(~uint64_t{0}, 32));
  // The product wraps modulo 2^64 (kept as the gate has always computed it).
  EXPECT_TRUE(PassesIterationsGate(uint64_t{1} << 63, 1));  // * 20480 wraps to 0
}

TEST(Scan, BestQualityGate) {
  std::atomic<uint64_t> best{entity::MiningInfo::kInitialBestQuality};
  // Assumes 500 is not above kInitialBestQuality. A pass also stores the new value, so best falls
  // to 500 and then to 400.
  EXPECT_TRUE(UpdateBestQuality(best, 500));
  EXPECT_TRUE(UpdateBestQuality(best, 400));
  EXPECT_TRUE(UpdateBestQuality(best, 400));  // equal passes
  // 500 is now above the recorded 400 and is refused, and the refusal leaves best unchanged.
  EXPECT_FALSE(UpdateBestQuality(best, 500));
  EXPECT_EQ(best.load(), 400u);
}

TEST(Scan, BestQualityGateUnderContention) {
  std::atomic<uint64_t> best{entity::MiningInfo::kInitialBestQuality};
  std::atomic<int> passedBelowRecorded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(t);
      for (int i = 0; i < 20000; ++i) {
        const uint64_t req = rng() % 100000 + 1;
        const uint64_t before = best.load();
        // best only ever falls, so a request above any earlier reading is also above the current
        // value and must fail, even when other threads move best in between.
        if (UpdateBestQuality(best, req) && req > before) passedBelowRecorded++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(passedBelowRecorded.load(), 0);
  // Every request is at least 1, so best cannot go below 1.
  EXPECT_GE(best.load(), 1u);
}

// A plot whose every answer the test chooses.
struct FakePlot final : plots::Plot {
  std::string name = "/plots/a.plot";
  Bytes id = Bytes(32, 0x11);
  uint32_t k = 32;
  std::vector<Bytes> qualities;
  bool proofOk = true;
  Result<std::string> farmerKey = std::string(96, 'a');
  Bytes memo = Bytes(112, 0x22);

  const std::string& GetFilename() const override { return name; }
  Bytes GetId() const override { return id; }
  uint32_t GetSize() const override { return k; }
  // Every challenge gets the same qualities. The second value, 1, is fixed.
  std::pair<std::vector<Bytes>, int32_t> GetQualitiesForChallenge(const Bytes&) const override {
    return {qualities, 1};
  }
  std::pair<Bytes, bool> GetFullProof(const Bytes&, uint32_t index) const override {
    // The proof is 8*k bytes, each equal to the quality index. With k 32 that is 256 bytes, which
    // the validate callback and the ProofXs check both rely on.
    Bytes proof(8 * k, static_cast<uint8_t>(index));
    return {proof, proofOk};
  }
  Result<std::string> GetFarmerPublicKey() const override { return farmerKey; }
  Bytes GetPoolPublicKeyBinary() const override { return Bytes(32, 0x33); }
  Bytes GetSecurityKeyBinary() const override { return Bytes(32, 0x44); }
};

class ScanTest : public ::testing::Test {
 public:
  void SetUp() override {
    info.FilterBits = 0;
    info.Difficulty = 1;
    info.Height = 77;
    info.ScanIterations = 3;
    for (int i = 0; i < 32; ++i) info.Challenge[i] = static_cast<uint8_t>(i);
    // Maps the FakePlot's default farmer key to a private key, so the farmer-key lookup succeeds
    // unless a test changes the plot's key.
    cfg.FarmerKey[std::string(96, 'a')] = "ABCDEF";
    env.cfg = &cfg;
    // Counts each validation. It returns the quality matching the proof's index byte unless
    // validQuality overrides it, and the validity from valid.
    env.validate = [this](const Bytes&, const Bytes&, const Bytes& proof, uint32_t) {
      validated++;
      return std::make_pair(validQuality.empty() ? qualityOf(proof[0]) : validQuality, valid);
    };
    env.submit = [this](const entity::SubmitProof& p) { submitted.push_back(p); };
  }
  // Quality for index i is 32 bytes of 0xc0 + i. Index 1 gives 0xc1 bytes, and so the hex "c1"
  // repeated 32 times.
  static Bytes qualityOf(uint8_t index) { return Bytes(32, static_cast<uint8_t>(0xc0 + index)); }
  bool Logged(const std::string& text) const { return log.Has(text); }
  void Scan(const FakePlot& plot) {
    // ScanPlots gets a copy of the plot, so changes made to plot after this call do not reach the
    // scan.
    ScanPlots({std::make_shared<const FakePlot>(plot)}, info, 3, env);
  }

  entity::MiningInfo info;
  config::Config cfg;
  ScanEnv env;
  testkit::LogCapture log{logging::Level::Debug};
  std::vector<entity::SubmitProof> submitted;
  int validated = 0;
  bool valid = true;
  Bytes validQuality;
};

TEST_F(ScanTest, SubmitsWhatPassesWithTheNodesChallenge) {
  FakePlot plot;
  plot.qualities = {qualityOf(0), qualityOf(1)};
  info.FilterBits = 16;  // the iterations gate passes everything; the plot itself must pass the filter
  // Find a plot id that passes 16 filter bits for this challenge.
  const Bytes challenge = IterationChallenge(info.Challenge, 3);
  // Writes a counter into the first four id bytes, little-endian, until the id passes 16 filter
  // bits. About one id in 65536 is expected to pass.
  for (uint32_t n = 0;; ++n) {
    for (int i = 0; i < 4; ++i) plot.id[i] = static_cast<uint8_t>(n >> (8 * i));
    if (checkFilter(plot.id, challenge, 16)) break;
  }
  Scan(plot);
  ASSERT_EQ(submitted.size(), 2u);
  EXPECT_TRUE(Logged("msg=\"/plots/a.plot quality count 2\""));
  // The second submission belongs to quality index 1, so its ResponseNumber, quality and proof
  // bytes all come from index 1.
  const entity::SubmitProof& s = submitted[1];
  EXPECT_EQ(s.ResponseNumber, 1);
  std::string c1;
  for (int i = 0; i < 32; ++i) c1 += "c1";
  EXPECT_EQ(s.QualityString, c1);
  EXPECT_EQ(s.FarmerPrivateKey, "ABCDEF");
  // The submitted Challenge is the hex of info.Challenge, bytes 0 to 31, and not the iteration
  // challenge used for the filter.
  EXPECT_EQ(s.Challenge, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(s.SpHash, "");
  std::string ones;
  for (int i = 0; i < 256; ++i) ones += "01";
  // The 256 proof bytes of index 1 in hex.
  EXPECT_EQ(s.ProofXs, ones);
  EXPECT_EQ(s.PlotId, hex::Encode(plot.id));
  EXPECT_EQ(s.PoolPublicKey, std::string(64, '3'));
  EXPECT_EQ(s.SecurityKey, std::string(64, '4'));
  EXPECT_EQ(s.Height, 77u);
  EXPECT_EQ(s.ScanIterations, 3);
  // Required iterations come from the quality, k 32, Difficulty 1 and the iteration challenge.
  EXPECT_EQ(s.RequiredIters, plots::CalculateIterationsQuality(qualityOf(1), 32, 1, challenge));
  // The passing proof lowered BestQuality to at most its own required iterations.
  EXPECT_LE(info.BestQuality.load(), s.RequiredIters);
}

// A quality that fails the iterations gate skips only itself.
TEST_F(ScanTest, QualityFailingTheGateLeavesTheNextOne) {
  FakePlot plot;
  plot.qualities = {qualityOf(0), qualityOf(1)};
  info.FilterBits = 0;
  info.Difficulty = 1;
  // A challenge under which quality 0 fails the gate and quality 1 passes it.
  auto passes = [this](int index) {
    const Bytes challenge = IterationChallenge(info.Challenge, 3);
    return PassesIterationsGate(plots::CalculateIterationsQuality(qualityOf(index), 32, 1, challenge), 0);
  };
  int n = 0;
  // Only the first challenge byte varies. The ASSERT below stops the test if no byte in 0..255
  // gives the wanted split.
  for (; n < 256; ++n) {
    info.Challenge[0] = static_cast<uint8_t>(n);
    if (!passes(0) && passes(1)) break;
  }
  ASSERT_LT(n, 256);
  Scan(plot);
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].ResponseNumber, 1);
  // One validation shows that quality 0 was dropped by the gate before it was validated.
  EXPECT_EQ(validated, 1);
}

TEST_F(ScanTest, InvalidFilterBitsLetNothingThrough) {
  FakePlot plot;
  plot.qualities = {qualityOf(0)};
  // Values below 0 or above 32 must stop the scan before any submission, and each must be logged
  // with its own value.
  for (int64_t bits : {-1, 33, 40}) {
    info.FilterBits = bits;
    log.Clear();
    Scan(plot);
    EXPECT_TRUE(submitted.empty());
    EXPECT_TRUE(Logged("invalid filter bits " + std::to_string(bits))) << bits;
  }
}

TEST_F(ScanTest, EachCheckStopsTheQualityWithItsLine) {
  struct Case {
    std::string name;
    std::function<void(FakePlot&, ScanTest&)> setup;
    std::string line;
    // How many times validate must run before the check stops the quality. 0 for the proof read,
    // because that check comes before validation.
    int validations;
  };
  const std::vector<Case> cases = {
      {"proof", [](FakePlot& p, ScanTest&) { p.proofOk = false; }, "msg=\"Failed to read proof\"", 0},
      {"invalid", [](FakePlot&, ScanTest& t) { t.valid = false; }, "msg=\"Failed to validate proof /plots/a.plot\"", 1},
      {"mismatch", [](FakePlot&, ScanTest& t) { t.validQuality = Bytes(32, 9); },
       "msg=\"Quality mismatch /plots/a.plot\"", 1},
      {"no farmer key", [](FakePlot& p, ScanTest&) { p.farmerKey = std::unexpected(Error::New("no key")); },
       "msg=\"get chia farmer public key fail no key\"", 1},
      {"not configured", [](FakePlot& p, ScanTest&) { p.farmerKey = std::string(96, 'b'); },
       "msg=\"Chia farmer private key is not configured, farmer public key " + std::string(96, 'b') + "\"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlot plot;
    plot.qualities = {qualityOf(0)};
    // The fixture is shared by all cases, so every recorded value and flag is reset before each
    // case's setup runs.
    valid = true;
    validQuality.clear();
    validated = 0;
    log.Clear();
    submitted.clear();
    c.setup(plot, *this);
    info.FilterBits = 0;
    info.Difficulty = 0;  // required iterations 1: passes the gate at 0 filter bits
    Scan(plot);
    EXPECT_TRUE(submitted.empty());
    EXPECT_TRUE(Logged(c.line));
    EXPECT_EQ(validated, c.validations);
  }
}

TEST_F(ScanTest, BestQualityGateSkipsWorseProofsSilently) {
  FakePlot plot;
  plot.qualities = {qualityOf(0)};
  info.FilterBits = 0;
  info.Difficulty = 0;  // req = 1
  // Required iterations 1 is above a best of 0, so the best-quality gate refuses the proof without
  // logging an error.
  info.BestQuality = 0;
  Scan(plot);
  EXPECT_TRUE(submitted.empty());
  EXPECT_FALSE(Logged("level=error"));
  info.BestQuality = 1;  // equal passes
  Scan(plot);
  // With best 1 the same proof passes and is submitted.
  EXPECT_EQ(submitted.size(), 1u);
}

}  // namespace
}  // namespace kestrane::miner
