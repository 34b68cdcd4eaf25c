// The miner: polls the node once a second, keeps its own scan counter, and
// hands every accepted mining information to each plot space.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "miner/entity/mining_info.h"
#include "miner/space.h"
#include "pkg/config/config.h"
#include "pkg/errors/errors.h"
#include "pkg/thread/thread.h"

namespace kestrane::miner {

inline constexpr int64_t kPollIntervalMs = 1000;

class Miner {
 public:
  using Fetch = std::function<Result<std::shared_ptr<entity::MiningInfo>>()>;

  // The node as the miner uses it: where mining information comes from and
  // where the spaces' proofs go. The entry point wires the process's node client.
  struct Node {
    Fetch fetch;
    Submit submit;
  };

  // Threads (the spaces' workers, the timer) come from start.
  explicit Miner(Node node, thread::Start start = thread::StartDetached)
      : node_(std::move(node)), start_(std::move(start)) {}

  // Builds one space per configured path, then starts the timer. An error,
  // after its line, when a thread they need cannot start.
  Error Start(const config::Config& cfg);
  // Builds one space per configured path (Start's first step).
  Error LoadSpaces(const config::Config& cfg);
  // One poll (timer thread only).
  void onTimer();

  std::shared_ptr<const entity::MiningInfo> Accepted() const { return miningInfo; }
  int64_t ScanIterations() const { return scanIterations; }

 private:
  Node node_;
  thread::Start start_;
  const config::Config* config = nullptr;
  std::vector<std::shared_ptr<Space>> spaces;
  std::shared_ptr<entity::MiningInfo> miningInfo;
  int64_t scanIterations = 0;
  int64_t scanTime = 0;
};

}  // namespace kestrane::miner
