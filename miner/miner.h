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

  explicit Miner(Node node) : node_(std::move(node)) {}

  // Builds one space per configured path, then starts the timer.
  void Start(const config::Config& cfg);
  // Builds one space per configured path (Start's first step).
  void LoadSpaces(const config::Config& cfg);
  // One poll (timer thread only).
  void onTimer();

  std::shared_ptr<const entity::MiningInfo> Accepted() const { return miningInfo; }
  int64_t ScanIterations() const { return scanIterations; }

 private:
  Node node_;
  const config::Config* config = nullptr;
  std::vector<std::shared_ptr<Space>> spaces;
  std::shared_ptr<entity::MiningInfo> miningInfo;
  int64_t scanIterations = 0;
  int64_t scanTime = 0;
};

}  // namespace kestrane::miner
