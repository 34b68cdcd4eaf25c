// A plot space: the plots of one configured directory, and the queue through
// which every accepted mining information becomes one time-limited scan.
#pragma once

#include <array>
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
#include "pkg/plots/plots.h"
#include "pkg/thread/thread.h"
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
// The plot filter of one iteration challenge, for many plot ids in turn:
// nothing allocated per id.
class PlotFilter {
 public:
  // filterBits must lie in 0..32.
  PlotFilter(const Bytes& iterationChallenge, int64_t filterBits);

  // checkFilter of this id.
  bool Passes(const uint8_t* plotId, size_t size);

 private:
  static constexpr size_t kIdBytes = 32;

  uint64_t mask_;
  // Room for a plot id, then the iteration challenge.
  Bytes message_;
};
// The required-iterations gate, in wrapping unsigned 64-bit arithmetic.
bool PassesIterationsGate(uint64_t requiredIters, int64_t filterBits);
// Lowers best to req when best >= req, in one atomic step; false when best < req.
bool UpdateBestQuality(std::atomic<uint64_t>& best, uint64_t req);

using Submit = std::function<void(const entity::SubmitProof&)>;
using Validate =
    std::function<std::pair<Bytes, bool>(const Bytes& plotId, const Bytes& challenge, const Bytes& proof, uint32_t k)>;

// What a scan needs besides its plots.
struct ScanEnv {
  const config::Config* cfg = nullptr;
  Validate validate = plots::ValidateProofStatic;
  Submit submit;  // where accepted proofs go
};

// One scan of plots for one accepted mining information.
void ScanPlots(const std::vector<std::shared_ptr<const plots::Plot>>& plots, entity::MiningInfo& info,
               int64_t iteration, const ScanEnv& env);

class Space : public std::enable_shared_from_this<Space> {
 public:
  // Makes the space, starts its queue worker (on a thread from start) and
  // opens the plots of path; its scans hand accepted proofs to submit. An
  // error, after its line, when the worker cannot start.
  static Result<std::shared_ptr<Space>> NewSpace(const std::string& path, const config::Config& cfg, Submit submit,
                                                 const thread::Start& start = thread::StartDetached);

  std::size_t FileCount() const { return files.size(); }
  const std::string& Path() const { return filepath; }
  // Queues a scan; blocks while the queue is full.
  void requestScan(std::shared_ptr<entity::MiningInfo> info);
  // The queue's callback: one scan under the time limit.
  void run(std::shared_ptr<entity::MiningInfo> info);
  void scan(entity::MiningInfo& info, int64_t iteration);

 private:
  Space(std::string path, const config::Config& cfg, Submit submit)
      : filepath(std::move(path)), cfg(&cfg), submit_(std::move(submit)) {}

  std::string filepath;
  std::unique_ptr<utils::Queue<std::shared_ptr<entity::MiningInfo>>> queue;
  std::vector<std::shared_ptr<const plots::Plot>> files;
  const config::Config* cfg;
  Submit submit_;
};

}  // namespace kestrane::miner
