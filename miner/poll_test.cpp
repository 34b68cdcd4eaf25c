// The miner's scan counter driven through the stand-in node: each poll goes
// over HTTP to the node, and each accepted answer reaches every space.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "miner/json_rpc.h"
#include "miner/miner.h"
#include "miner/space.h"
#include "pkg/config/config.h"
#include "pkg/log/log.h"
#include "testing/fake_node.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace kestrane::miner {
namespace {

using Json = nlohmann::ordered_json;

const std::string kC(64, 'c');
const std::string kD(64, 'd');

// One poll of the node's answer, and what the miner must make of it.
struct Step {
  std::string challenge;   // empty: the poll fails
  int64_t nodeIterations;  // the node's "scan_iterations"
  int64_t counter;         // the miner's counter afterwards
  bool scans;              // a new scan per space
};

TEST(MinerPoll, ScanCounterThroughTheNode) {
  testkit::FakeNode node;
  testkit::TempDir dir;
  config::Config cfg;
  cfg.Rpc.Url = node.Url();
  JsonRpc rpc(cfg);
  testkit::LogCapture lines;

  Miner miner({.fetch = [&rpc] { return rpc.GetMiningInfo(); },
               .submit = [&rpc](const entity::SubmitProof& p) { rpc.Submit(p); }});
  // Two spaces on the same (empty) directory. Filter bits outside 0..32 make
  // every scan log one line and stop, which counts the scans per space.
  cfg.Path = {dir.path(), dir.path()};
  miner.LoadSpaces(cfg);

  const std::vector<Step> steps = {
      {kC, 0, 1, true},   // first answer: counter 1
      {kC, 0, 2, true},   // a node stuck at 0 causes one scan per poll
      {kC, 0, 3, true},
      {kC, 3, 3, false},  // the node reports the miner's counter: no scan
      {"", 0, 3, false},  // a failed poll changes nothing
      {kC, 3, 3, false},
      {kD, 7, 0, true},   // a new challenge starts at 0 whatever the node says
      {kD, 0, 0, false},
      {kD, 5, 1, true},
  };
  int scans = 0, newBlocks = 0, failures = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    if (s.challenge.empty()) {
      node.Script("pos_getMiningInfo", testkit::Reply::Status(500));
    } else {
      node.SetMiningInfo(Json{{"height", 100 + i},
                              {"challenge", s.challenge},
                              {"difficulty", 1},
                              {"epoch", 0},
                              {"filter_bits", 40},
                              {"scan_iterations", s.nodeIterations},
                              {"now", static_cast<int64_t>(std::time(nullptr))}});
    }
    miner.onTimer();
    EXPECT_EQ(miner.ScanIterations(), s.counter);
    ASSERT_NE(miner.Accepted(), nullptr);
    EXPECT_EQ(miner.Accepted()->ScanIterations, s.counter);
    if (s.challenge.empty()) {
      EXPECT_EQ(lines.Count("error getting mining info, please check server config"), ++failures);
    }
    if (s.scans) {
      scans += 2;
      ++newBlocks;
      EXPECT_EQ(lines.Count("new block: height" + std::to_string(100 + i) + " difficulty[1] challenge[" +
                            s.challenge + "] scanIterations[" + std::to_string(s.counter) + "] "),
                1);
    }
    EXPECT_EQ(lines.Count("new block: "), newBlocks);
    // Scans run on the spaces' workers: wait for the expected total, which a
    // scan too many in an earlier step would exceed.
    EXPECT_EQ(lines.WaitFor("invalid filter bits 40", scans), scans);
  }
  EXPECT_EQ(lines.Count("invalid filter bits 40"), scans);
}

// Start-up needs every space's worker and the poll timer: one that cannot
// start (as under a process limit) is an error after its line, not a miner
// that never polls.
TEST(MinerStart, AThreadThatCannotStartFailsStartUp) {
  testkit::TempDir dir;
  config::Config cfg;
  cfg.Path = {dir.path(), dir.path()};  // threads: two workers, then the timer
  struct Case {
    int failing;  // the start that fails, counted from 1; 0: none
    std::string line;
  } cases[] = {
      {0, ""},
      {1, "queue worker could not start, error "},
      {2, "queue worker could not start, error "},
      {3, "timer could not start, error "},
  };
  for (const Case& c : cases) {
    testkit::LogCapture lines;
    int starts = 0;
    // The threads it does start never run: only the starts are counted here.
    Miner miner({.fetch = [] { return Result<std::shared_ptr<entity::MiningInfo>>(); }, .submit = {}},
                [&](std::function<void()>) {
                  if (++starts == c.failing) {
                    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                  }
                });
    const Error err = miner.Start(cfg);
    EXPECT_EQ(static_cast<bool>(err), c.failing != 0) << c.failing;
    EXPECT_EQ(starts, c.failing == 0 ? 3 : c.failing);
    if (c.failing != 0) {
      EXPECT_EQ(lines.Count("level=error msg=\"" + c.line), 1) << lines.All();
      EXPECT_TRUE(err.Text().starts_with(c.line)) << err.Text();
    }
  }
}

}  // namespace
}  // namespace kestrane::miner
