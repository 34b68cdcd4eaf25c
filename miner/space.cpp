#include "miner/space.h"

#include <openssl/sha.h>

#include "miner/json_rpc.h"
#include "utils/file.h"
#include "utils/run_timeout.h"

namespace kestrane::miner {

Bytes sha256s(const std::vector<Bytes>& parts) {
  Bytes joined;
  for (const Bytes& p : parts) joined.insert(joined.end(), p.begin(), p.end());
  Bytes out(32);
  SHA256(joined.data(), joined.size(), out.data());
  return out;
}

Bytes IterationChallenge(const std::array<uint8_t, 32>& challenge, int64_t iteration) {
  Bytes counter(8);
  const uint64_t v = static_cast<uint64_t>(iteration);
  for (int i = 0; i < 8; ++i) counter[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
  return sha256s({Bytes(challenge.begin(), challenge.end()), counter});
}

bool checkFilter(const Bytes& plotId, const Bytes& iterationChallenge, int64_t filterBits) {
  const Bytes f = sha256s({plotId, iterationChallenge});
  const uint32_t v = uint32_t{f[0]} | (uint32_t{f[1]} << 8) | (uint32_t{f[2]} << 16) | (uint32_t{f[3]} << 24);
  // 64-bit mask: 32 filter bits must not shift a 32-bit value by 32.
  const uint64_t mask = (uint64_t{1} << filterBits) - 1;
  return (v & mask) == 0;
}

bool PassesIterationsGate(uint64_t requiredIters, int64_t filterBits) {
  const uint64_t m = uint64_t{40960} >> filterBits;
  const uint64_t p = requiredIters * m;  // wraps, as the gate always has
  return p / 2 / 12216795864ull < 180;
}

bool UpdateBestQuality(std::atomic<uint64_t>& best, uint64_t req) {
  uint64_t current = best.load();
  while (current >= req) {
    if (best.compare_exchange_weak(current, req)) return true;
  }
  return false;
}

std::shared_ptr<Space> Space::NewSpace(const std::string& path, const config::Config& cfg) {
  std::shared_ptr<Space> space(new Space(path, cfg));
  std::weak_ptr<Space> weak = space;
  space->queue = utils::NewQueue(kSpaceQueueSize, [weak](std::any item) {
    if (auto self = weak.lock()) self->run(std::move(item));
  });
  for (const utils::FileList& entry : utils::GetFileList(path, ".plot")) {
    auto file = plots::Open(entry.FilePath);
    if (!file) {
      logging::LogError("Failed to load, error %v %v", entry.FilePath, file.error());
      continue;
    }
    logging::LogDebug("Load chia file %v", entry.FilePath);
    space->files.push_back(std::move(*file));
  }
  return space;
}

void Space::requestScan(std::shared_ptr<entity::MiningInfo> info) { queue->Push(std::any(std::move(info))); }

void Space::run(std::any item) {
  auto* info = std::any_cast<std::shared_ptr<entity::MiningInfo>>(&item);
  if (info == nullptr || *info == nullptr) return;
  // The late scan keeps its space and its mining information alive.
  std::shared_ptr<Space> self = shared_from_this();
  std::shared_ptr<entity::MiningInfo> mining = *info;
  utils::RunTimeout([self, mining] { self->scan(*mining, mining->ScanIterations); }, kScanTimeoutMs);
}

void Space::scan(entity::MiningInfo& info, int64_t iteration) {
  ScanEnv env;
  env.cfg = cfg;
  env.submit = submit_;
  if (!env.submit) {
    env.submit = [](const entity::SubmitProof& proof) {
      if (JsonRpc* rpc = DefaultJsonRpc()) rpc->Submit(proof);
    };
  }
  ScanPlots(files, info, iteration, env);
}

}  // namespace kestrane::miner
