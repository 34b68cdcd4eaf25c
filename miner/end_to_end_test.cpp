// The miner as a whole process: genuine plots made by make-test-plot, the
// stand-in node serving challenges found for them, the stand-in decompression
// server answering for compressed plots, and kestrane-miner started with a
// configuration. The node must receive exactly the expected submissions.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fake_node.h"
#include "testing/grpc/fake_decompressor.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace kestrane::testing {
namespace {

using Json = nlohmann::ordered_json;
using Fields = std::map<std::string, std::string>;

// The plots' farmer public key, and the private key text configured for it:
// upper-case digits, which the miner must pass on exactly as written.
const std::string kFarmerKey(96, 'b');
const std::string kFarmerPrivateKey = "00C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE";

// Runs make-test-plot and returns its name=value lines.
Fields MakePlot(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {BuiltProgram("testing/make-test-plot"), "--farmer-key", kFarmerKey};
  argv.insert(argv.end(), args.begin(), args.end());
  Process p(argv);
  const ProcessResult r = p.Wait(300);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Fields fields;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// Everything the tests farm, made once for the whole program.
struct Plots {
  TempDir dir;
  std::string plainDir, compressedDir, truth;
  Fields v1, v2, empty;  // plain plots: proof at counter 1, proof at 0, no proof at 0 (v1's plot)
  Fields c3, c9;         // compressed plots: proof at counter 1 (level 3), at 0 (level 9)

  Plots() {
    plainDir = dir.File("plain");
    compressedDir = dir.File("compressed");
    std::filesystem::create_directories(plainDir);
    std::filesystem::create_directories(compressedDir);
    v1 = MakePlot({"--out", plainDir + "/v1.plot", "--seed", "e2e v1", "--version", "1", "--find-challenge",
                   "--counter", "1"});
    empty = MakePlot({"--out", dir.File("v1-again.plot"), "--seed", "e2e v1", "--version", "1",
                      "--find-challenge", "--no-proof", "--counter", "0"});
    v2 = MakePlot({"--out", plainDir + "/v2.plot", "--seed", "e2e v2", "--version", "2", "--find-challenge",
                   "--counter", "0"});
    c3 = MakePlot({"--out", compressedDir + "/c3.plot", "--seed", "e2e c3", "--level", "3", "--find-challenge",
                   "--counter", "1", "--truth", dir.File("c3.truth")});
    c9 = MakePlot({"--out", compressedDir + "/c9.plot", "--seed", "e2e c9", "--level", "9", "--find-challenge",
                   "--counter", "0", "--truth", dir.File("c9.truth")});
    // A damaged plot beside the good ones: a header cut short.
    const std::vector<uint8_t> good = ReadFileBytes(plainDir + "/v1.plot");
    dir.Write("plain/damaged.plot", std::vector<uint8_t>(good.begin(), good.begin() + 60));
    std::ofstream truthFile(truth = dir.File("all.truth"));
    for (const char* name : {"c3.truth", "c9.truth"}) {
      std::ifstream in(dir.File(name));
      truthFile << in.rdbuf();
    }
  }
};

Plots& P() {
  static Plots& plots = *new Plots();
  return plots;
}

// What the node must receive for a plot's challenge at a height.
Json Expected(const Fields& f, uint32_t height) {
  const std::string memo = f.at("memo");
  return Json{
      {"quality_string", f.at("quality")},
      {"plot_size", std::stoul(f.at("k"))},
      {"plot_id", f.at("plot_id")},
      {"pool_public_key", memo.substr(0, 64)},
      {"farmer_public_key", memo.substr(64, 96)},
      {"farmer_private_key", kFarmerPrivateKey},
      {"security_key", memo.substr(160)},
      {"response_number", std::stoi(f.at("response_number"))},
      {"proof_xs", f.at("proof")},
      {"challenge", f.at("challenge")},
      {"sp_hash", ""},
      {"required_iters", std::stoull(f.at("required_iters"))},
      {"height", height},
      {"scan_iterations", std::stoll(f.at("counter"))},
  };
}

class MinerProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(P().v1.empty() || P().c9.empty()) << "make-test-plot failed"; }

  void TearDown() override {
    if (miner_) {
      miner_->Signal(SIGTERM);
      miner_->Wait(30);
    }
  }

  // Serves a challenge; filter bits 16 let every quality through the
  // iterations gate, and scan_iterations equal to the counter the miner will
  // reach keeps it from scanning again on every poll.
  void Serve(const std::string& challenge, int64_t counter, uint32_t height) {
    node_.SetMiningInfo(Json{{"height", height},
                             {"challenge", challenge},
                             {"difficulty", 1},
                             {"epoch", 0},
                             {"filter_bits", 16},
                             {"scan_iterations", counter},
                             {"now", static_cast<int64_t>(std::time(nullptr))}});
  }

  // copies: how many times the configuration lists plotDir.
  void StartMiner(const std::string& plotDir, int copies = 1) {
    ASSERT_TRUE(decompressor_.Start());
    std::ofstream cfg(dir_.File("config.yaml"));
    cfg << "path:\n";
    for (int i = 0; i < copies; ++i) cfg << "  - \"" << plotDir << "\"\n";
    cfg << "rpc:\n  url: \"" << node_.Url() << "\"\n"
        << "log:\n  level: debug\n"
        << "farmerKey:\n  \"" << kFarmerKey << "\": \"" << kFarmerPrivateKey << "\"\n"
        << "bladebit:\n  servers: [\"" << decompressor_.Address() << "\"]\n";
    cfg.close();
    ProcessOptions options;
    options.cwd = dir_.path();
    miner_ = std::make_unique<Process>(
        std::vector<std::string>{BuiltProgram("kestrane-miner"), "-config", dir_.File("config.yaml")}, options);
  }

  // The params of every submission so far.
  std::vector<Json> Submissions() const {
    std::vector<Json> out;
    for (const std::string& body : node_.Submissions()) {
      const Json request = Json::parse(body);
      EXPECT_EQ(request.at("method"), "pos_submitProof");
      out.push_back(request.at("params"));
    }
    return out;
  }

  bool WaitForSubmissions(std::size_t n) const {
    for (int i = 0; i < 600; ++i) {
      if (node_.Submissions().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Lets a few more polls pass, so that a late submission would show.
  void LetPollsPass(std::size_t polls) const {
    const std::size_t seen = node_.Requests().size();
    ASSERT_TRUE(node_.WaitForRequests(seen + polls, std::chrono::seconds(30)));
  }

  std::string StopMiner() {
    miner_->Signal(SIGTERM);
    ProcessResult r = miner_->Wait(30);
    miner_.reset();
    EXPECT_EQ(r.exitCode, 0);
    return r.out + r.err;
  }

  TempDir dir_;
  FakeNode node_;
  FakeDecompressor decompressor_{"e2e"};
  std::unique_ptr<Process> miner_;
};

TEST_F(MinerProcess, SubmitsExactlyTheExpectedProofs) {
  const Plots& p = P();
  Serve(p.v1.at("challenge"), 1, 42);
  StartMiner(p.plainDir);
  ASSERT_TRUE(WaitForSubmissions(1)) << StopMiner();
  EXPECT_EQ(Submissions()[0].dump(), Expected(p.v1, 42).dump());

  // A challenge that passes the filter for v1's plot but has no proof in it.
  Serve(p.empty.at("challenge"), 0, 43);
  ASSERT_TRUE(miner_->WaitForOutput("challenge[" + p.empty.at("challenge") + "] scanIterations[0] ", 30));
  // The next challenge's proof arrives after the scan of the previous one.
  Serve(p.v2.at("challenge"), 0, 44);
  ASSERT_TRUE(WaitForSubmissions(2)) << StopMiner();
  LetPollsPass(3);
  const std::vector<Json> subs = Submissions();
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[1].dump(), Expected(p.v2, 44).dump());
  // Plain plots never reach the decompression server.
  EXPECT_EQ(decompressor_.QualitiesCalls() + decompressor_.ProofCalls(), 0u);

  const std::string out = StopMiner();
  EXPECT_NE(out.find("level=error msg=\"Failed to load, error " + p.plainDir + "/damaged.plot"), std::string::npos)
      << out;
  EXPECT_NE(out.find("msg=\"load space " + p.plainDir + ", file count: 2\""), std::string::npos) << out;
  EXPECT_NE(out.find("msg=\"new block: height42 difficulty[1] challenge[" + p.v1.at("challenge") +
                     "] scanIterations[1] \""),
            std::string::npos)
      << out;
}

// Two paths naming one directory make two spaces over the same plots; the
// best-quality gate lets an equal value pass, so each submits the proof.
TEST_F(MinerProcess, SameDirectoryTwiceSubmitsTwice) {
  const Plots& p = P();
  Serve(p.v1.at("challenge"), 1, 9);
  StartMiner(p.plainDir, 2);
  ASSERT_TRUE(WaitForSubmissions(2)) << StopMiner();
  LetPollsPass(2);
  const std::vector<Json> subs = Submissions();
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].dump(), Expected(p.v1, 9).dump());
  EXPECT_EQ(subs[1].dump(), Expected(p.v1, 9).dump());
  const std::string out = StopMiner();
  const std::string line = "msg=\"load space " + p.plainDir + ", file count: 2\"";
  const auto first = out.find(line);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find(line, first + 1), std::string::npos) << out;
}

TEST_F(MinerProcess, FarmsCompressedPlotsThroughTheDecompressionServer) {
  const Plots& p = P();
  std::string error;
  ASSERT_TRUE(decompressor_.LoadGroundTruth(p.truth, &error)) << error;
  Serve(p.c3.at("challenge"), 1, 7);
  StartMiner(p.compressedDir);
  ASSERT_TRUE(WaitForSubmissions(1)) << StopMiner();
  EXPECT_EQ(Submissions()[0].dump(), Expected(p.c3, 7).dump());
  EXPECT_GE(decompressor_.QualitiesCalls(), 1u);
  EXPECT_GE(decompressor_.ProofCalls(), 1u);

  Serve(p.c9.at("challenge"), 0, 8);
  ASSERT_TRUE(WaitForSubmissions(2)) << StopMiner();
  LetPollsPass(3);
  const std::vector<Json> subs = Submissions();
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[1].dump(), Expected(p.c9, 8).dump());
  for (const auto& req : decompressor_.ProofRequests()) {
    EXPECT_TRUE(req.compression_level() == 3 || req.compression_level() == 9);
  }
  const std::string out = StopMiner();
  EXPECT_NE(out.find("msg=\"load space " + p.compressedDir + ", file count: 2\""), std::string::npos) << out;
}

}  // namespace
}  // namespace kestrane::testing
