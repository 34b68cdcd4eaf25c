// The miner: polls the node once a second, keeps its own scan counter, and
// hands every accepted mining information to each plot space.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

  // Builds the node client, one space per configured path, and starts the timer.
  void Start(const config::Config& cfg);
  // One poll (timer thread only).
  void onTimer();

  // Test seams: where answers come from, and the spaces to feed.
  void SetFetchForTest(Fetch fetch) { fetch_ = std::move(fetch); }
  void AddSpaceForTest(std::shared_ptr<Space> space) { spaces.push_back(std::move(space)); }
  std::shared_ptr<const entity::MiningInfo> Accepted() const { return miningInfo; }
  int64_t ScanIterations() const { return scanIterations; }

 private:
  const config::Config* config = nullptr;
  std::vector<std::shared_ptr<Space>> spaces;
  std::shared_ptr<entity::MiningInfo> miningInfo;
  int64_t scanIterations = 0;
  int64_t scanTime = 0;
  Fetch fetch_;
};

// The process's miner.
Miner& DefaultMiner();

}  // namespace kestrane::miner
