/*
 * Drives mining: Start loads one plot space per configured path, then starts a timer that calls
 * onTimer every kPollIntervalMs. Each poll fetches mining information and drops answers that
 * IsSame finds unchanged. Every other answer gets the miner's own scan counter stamped on it and
 * is queued on every space.
 */
#include "miner/miner.h"

#include <ctime>

#include "pkg/hex/hex.h"
#include "pkg/log/log.h"
#include "utils/timer.h"

namespace kestrane::miner {

Error Miner::Start(const config::Config& cfg) {
  if (Error err = LoadSpaces(cfg)) return err;
  // The miner runs until the process ends: the stop signal is not kept.
  Result<utils::StopSignal> timer = utils::StartTime([this] { onTimer(); }, kPollIntervalMs, start_);
  return timer ? Error() : timer.error();
}

Error Miner::LoadSpaces(const config::Config& cfg) {
  // Spaces keep this config by address too, so cfg must outlive the miner.
  config = &cfg;
  for (const std::string& path : cfg.Path) {
    Result<std::shared_ptr<Space>> space = Space::NewSpace(path, cfg, node_.submit, start_);
    if (!space) return space.error();
    spaces.push_back(*space);
    logging::LogInfo("load space %v, file count: %v", path, (*space)->FileCount());
  }
  return {};
}

void Miner::onTimer() {
  Result<std::shared_ptr<entity::MiningInfo>> answer = node_.fetch();
  if (!answer) {
    logging::LogError("error getting mining info, please check server config %v", answer.error());
    return;
  }
  std::shared_ptr<entity::MiningInfo> info = *answer;
  if (miningInfo != nullptr && miningInfo->IsSame(*info)) return;

  scanTime = static_cast<int64_t>(std::time(nullptr));
  // With no earlier answer, or with the same challenge, the counter grows by one, so the first
  // answer gives 1; a new challenge resets it to 0.
  if (miningInfo == nullptr) {
    scanIterations = scanIterations + 1;
  } else if (miningInfo->Challenge == info->Challenge) {
    scanIterations = scanIterations + 1;
  } else {
    scanIterations = 0;
  }
  info->ScanIterations = scanIterations;
  miningInfo = info;

  // All spaces share this one object, and so they share its BestQuality.
  for (const auto& space : spaces) space->requestScan(info);
  logging::LogInfo("new block: height%v difficulty[%v] challenge[%v] scanIterations[%v] ", info->Height,
                   info->Difficulty, hex::Encode(info->Challenge), info->ScanIterations);
}

}  // namespace kestrane::miner
