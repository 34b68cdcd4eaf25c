// The miner as a whole process: genuine plots made by make-test-plot, the
// stand-in node serving challenges found for them, the stand-in decompression
// server answering for compressed plots, and kestrane-miner started with a
// configuration. The node must receive exactly the expected submissions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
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

namespace kestrane::testkit {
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

  // copies: how many times the configuration lists plotDir; rpcExtra: more
  // lines of the "rpc" record; logFile: the "log" record's file.
  void StartMiner(const std::string& plotDir, int copies = 1, const std::string& rpcExtra = "",
                  const std::string& logFile = "", ProcessOptions options = {}) {
    ASSERT_TRUE(decompressor_.Start());
    std::ofstream cfg(dir_.File("config.yaml"));
    cfg << "path:\n";
    for (int i = 0; i < copies; ++i) cfg << "  - \"" << plotDir << "\"\n";
    cfg << "rpc:\n  url: \"" << node_.Url() << "\"\n" << rpcExtra
        << "log:\n  level: debug\n  file: \"" << logFile << "\"\n"
        << "farmerKey:\n  \"" << kFarmerKey << "\": \"" << kFarmerPrivateKey << "\"\n"
        << "bladebit:\n  servers: [\"" << decompressor_.Address() << "\"]\n";
    cfg.close();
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

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What a peer or a stuck reader can do to the miner, each through the real
// process: it must farm on, keep its log file short-lined and free of secrets,
// and end with status 0 at once on SIGTERM.
TEST_F(MinerProcess, NothingOutsideStallsFloodsOrReadsSecrets) {
  const Plots& p = P();
  const std::string kToken = "Bearer t0ken-of-the-node";
  const std::string localKey = p.v1.at("memo").substr(160);
  struct Case {
    std::string name;
    bool stallStdout = false;  // standard output a pipe nobody drains
    bool fifoPlot = false;     // a FIFO named *.plot beside the plot
    std::function<void(FakeNode&)> script;
    // The log file must come to hold this many of these lines.
    std::string awaited;
    size_t times = 1;
    std::function<void(const std::string& log)> check;
    bool exportMode = false;  // kestrane-miner -export with standard input a directory instead
  };
  const Case cases[] = {
      {"standard output never drained", true, false,
       [](FakeNode& node) { node.Script("pos_getMiningInfo", Reply::Status(500, "{}"), -1); },
       "msg=\"error getting mining info", 3, nullptr},
      {"FIFO named as a plot", false, true, nullptr, "level=info msg=\"submitProof ", 1,
       [&](const std::string& log) {
         EXPECT_NE(log.find("/fifo.plot Invalid file "), std::string::npos) << log;
         EXPECT_NE(log.find("/fifo.plot: not a regular file\"\n"), std::string::npos) << log;
       }},
      {"reply of 15 MB that never ends", false, false,
       [](FakeNode& node) { node.Script("pos_getMiningInfo", Reply::UnterminatedString(15 << 20), -1); },
       "msg=\"error getting mining info", 2,
       [](const std::string& log) {
         EXPECT_NE(log.find(std::string(500, 'a') + "...'"), std::string::npos);
         for (const std::string& line : Lines(log)) EXPECT_LT(line.size(), 2048u) << line.substr(0, 200);
       }},
      {"node that echoes the submission", false, false,
       [](FakeNode& node) { node.Script("pos_submitProof", Reply::EchoParams(), -1); },
       "level=info msg=\"submitProof ", 1,
       [&](const std::string& log) {
         EXPECT_NE(log.find("\\\"farmer_private_key\\\":\\\"******\\\""), std::string::npos);
         EXPECT_NE(log.find("\\\"security_key\\\":\\\"******\\\""), std::string::npos);
         EXPECT_NE(log.find("\\\"authorization\\\":\\\"******\\\""), std::string::npos) << log;
         for (const std::string& secret : {kFarmerPrivateKey, localKey, kToken}) {
           for (const std::string& form : {secret, Upper(secret), Lower(secret)}) {
             EXPECT_EQ(log.find(form), std::string::npos) << form;
           }
         }
       }},
      {"export mode over standard input that cannot be read", false, false, nullptr, "", 0, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exportMode) {
      // Every read fails: one line naming the error, status 1, no prompt loop.
      ProcessOptions options;
      options.cwd = dir_.path();
      options.stdinPath = dir_.path();
      Process exporter({BuiltProgram("kestrane-miner"), "-export"}, options);
      ProcessResult r = exporter.Wait(60);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "Please enter the chia mnemonic:\n");
      EXPECT_EQ(r.err, "error: Is a directory\n");
      continue;
    }
    node_.ClearScripts();
    if (c.script) c.script(node_);
    TempDir plots;
    const std::string plotDir = c.fifoPlot ? plots.path() : p.plainDir;
    if (c.fifoPlot) {
      std::filesystem::copy_file(p.plainDir + "/v1.plot", plots.File("v1.plot"));
      ASSERT_EQ(::mkfifo(plots.File("fifo.plot").c_str(), 0600), 0);
    }
    Serve(p.v1.at("challenge"), 1, 42);
    ProcessOptions options;
    options.stallStdout = c.stallStdout;
    const std::string logName = "case" + std::to_string(&c - cases) + ".log";
    StartMiner(plotDir, 1, "  token: \"" + kToken + "\"\n", logName, options);
    const std::string logPath = dir_.File("log/" + logName);
    auto logHas = [&](const std::string& what, size_t n) {
      for (int i = 0; i < 1200; ++i) {
        if (Count(ReadText(logPath), what) >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return false;
    };
    if (c.stallStdout) {
      // Once the plots are open, the console is full.
      ASSERT_TRUE(logHas("msg=\"load space ", 1));
      ASSERT_TRUE(miner_->FillStdout());
      const size_t before = Count(ReadText(logPath), c.awaited);
      EXPECT_TRUE(logHas(c.awaited, before + c.times)) << ReadText(logPath);
    } else {
      EXPECT_TRUE(logHas(c.awaited, c.times)) << ReadText(logPath).substr(0, 4096);
    }
    if (c.fifoPlot) {
      EXPECT_EQ(node_.Submissions().size(), 1u);
    }
    miner_->Signal(SIGTERM);
    ProcessResult r = miner_->Wait(60);
    miner_.reset();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.termSignal, 0);
    const std::string log = ReadText(logPath);
    EXPECT_NE(log.find("level=info msg=\"Received signal terminated\"\n"), std::string::npos);
    if (c.check) c.check(log);
    if (!c.stallStdout) {
      // The console has every log line too (beside the prover's own text).
      std::string consoleLines;
      for (const std::string& line : Lines(r.out)) {
        if (line.starts_with("time=")) consoleLines += line + "\n";
      }
      EXPECT_EQ(consoleLines, log);
    }
  }
}

}  // namespace
}  // namespace kestrane::testkit
