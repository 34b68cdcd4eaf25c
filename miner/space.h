// A plot space: the plots of one configured directory, and the queue through
// which every accepted mining information becomes one time-limited scan.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "miner/entity/mining_info.h"
#include "miner/entity/submit.h"
#include "pkg/config/config.h"
#include "pkg/errors/errors.h"
#include "pkg/hex/hex.h"
#include "pkg/log/log.h"
#include "pkg/plots/plots.h"
#include "pkg/plots/utils.h"
#include "utils/queue.h"

namespace kestrane::miner {

using Bytes = std::vector<uint8_t>;

inline constexpr std::size_t kSpaceQueueSize = 1024;
inline constexpr int64_t kScanTimeoutMs = 150000;

// SHA-256 of the parts, concatenated in order.
Bytes sha256s(const std::vector<Bytes>& parts);
// SHA-256(challenge || iteration as 8 bytes big-endian).
Bytes IterationChallenge(const std::array<uint8_t, 32>& challenge, int64_t iteration);
// The plot filter: the low filterBits bits of SHA-256(plot id || iteration
// challenge), read little-endian from its first 4 bytes, are all zero.
// filterBits must lie in 0..32.
bool checkFilter(const Bytes& plotId, const Bytes& iterationChallenge, int64_t filterBits);
// The required-iterations gate, in wrapping unsigned 64-bit arithmetic.
bool PassesIterationsGate(uint64_t requiredIters, int64_t filterBits);
// Lowers best to req when best >= req, in one atomic step; false when best < req.
bool UpdateBestQuality(std::atomic<uint64_t>& best, uint64_t req);

// What a scan needs besides its plots; tests replace the two functions.
struct ScanEnv {
  const config::Config* cfg = nullptr;
  std::function<std::pair<Bytes, bool>(const Bytes& plotId, const Bytes& challenge, const Bytes& proof, uint32_t k)>
      validate = plots::ValidateProofStatic;
  std::function<void(const entity::SubmitProof&)> submit;
};

// One scan of plots for one accepted mining information. PlotT has the
// methods of plots::File.
template <class PlotT>
void ScanPlots(const std::vector<std::shared_ptr<const PlotT>>& plots, entity::MiningInfo& info, int64_t iteration,
               const ScanEnv& env);

class Space : public std::enable_shared_from_this<Space> {
 public:
  // Makes the space, starts its queue worker and opens the plots of path.
  static std::shared_ptr<Space> NewSpace(const std::string& path, const config::Config& cfg);

  std::size_t FileCount() const { return files.size(); }
  const std::string& Path() const { return filepath; }
  // Queues a scan; blocks while the queue is full.
  void requestScan(std::shared_ptr<entity::MiningInfo> info);
  // The queue's callback: one scan under the time limit.
  void run(std::any item);
  void scan(entity::MiningInfo& info, int64_t iteration);

  // Test seam: where submissions go (default: the process's node client).
  void SetSubmitForTest(std::function<void(const entity::SubmitProof&)> submit) { submit_ = std::move(submit); }

 private:
  Space(std::string path, const config::Config& cfg) : filepath(std::move(path)), cfg(&cfg) {}

  std::string filepath;
  std::unique_ptr<utils::Queue> queue;
  std::vector<std::shared_ptr<const plots::File>> files;
  const config::Config* cfg;
  std::function<void(const entity::SubmitProof&)> submit_;
};

// --- the scan ---

template <class PlotT>
void ScanPlots(const std::vector<std::shared_ptr<const PlotT>>& plots, entity::MiningInfo& info, int64_t iteration,
               const ScanEnv& env) {
  if (info.FilterBits < 0 || info.FilterBits > 32) {
    logging::LogError("invalid filter bits %v", info.FilterBits);
    return;
  }
  const Bytes challenge = IterationChallenge(info.Challenge, iteration);
  for (const auto& plot : plots) {
    const Bytes plotId = plot->GetId();
    if (!checkFilter(plotId, challenge, info.FilterBits)) continue;

    const auto [qualities, status] = plot->GetQualitiesForChallenge(challenge);
    (void)status;
    if (!qualities.empty()) logging::LogDebug("%v quality count %v", plot->GetFilename(), qualities.size());

    for (std::size_t j = 0; j < qualities.size(); ++j) {
      const Bytes& quality = qualities[j];
      const uint32_t k = plot->GetSize();
      const uint64_t req = plots::CalculateIterationsQuality(quality, static_cast<int32_t>(k), info.Difficulty, challenge);
      if (!PassesIterationsGate(req, info.FilterBits)) continue;

      const auto [proof, ok] = plot->GetFullProof(challenge, static_cast<uint32_t>(j));
      if (!ok) {
        logging::LogError("Failed to read proof");
        continue;
      }
      const auto [proofQuality, valid] = env.validate(plotId, challenge, proof, k);
      if (!valid) {
        logging::LogError("Failed to validate proof %v", plot->GetFilename());
        continue;
      }
      if (proofQuality != quality) {
        logging::LogError("Quality mismatch %v", plot->GetFilename());
        continue;
      }
      const Result<std::string> farmerPublicKey = plot->GetFarmerPublicKey();
      if (!farmerPublicKey) {
        logging::LogError("get chia farmer public key fail %v", farmerPublicKey.error());
        continue;
      }
      const auto key = env.cfg->FarmerKey.find(*farmerPublicKey);
      if (key == env.cfg->FarmerKey.end()) {
        logging::LogError("Chia farmer private key is not configured, farmer public key %v", *farmerPublicKey);
        continue;
      }
      if (!UpdateBestQuality(info.BestQuality, req)) continue;

      entity::SubmitProof submission;
      submission.QualityString = hex::Encode(quality);
      submission.PlotSize = k;
      submission.PlotId = hex::Encode(plotId);
      submission.PoolPublicKey = hex::Encode(plot->GetPoolPublicKeyBinary());
      submission.FarmerPublicKey = *farmerPublicKey;
      submission.FarmerPrivateKey = key->second;
      submission.SecurityKey = hex::Encode(plot->GetSecurityKeyBinary());
      submission.ResponseNumber = static_cast<int32_t>(j);
      submission.ProofXs = hex::Encode(proof);
      submission.Challenge = hex::Encode(info.Challenge);
      submission.SpHash = "";
      submission.RequiredIters = req;
      submission.Height = info.Height;
      submission.ScanIterations = info.ScanIterations;
      if (env.submit) env.submit(submission);
    }
  }
}

}  // namespace kestrane::miner
