// The plot filter hashes every plot of every challenge with SHA-256's direct
// functions: OpenSSL 3.0 frees and makes the digest's provider context on each
// EVP_DigestInit_ex, about 650 instructions on a hash of two blocks, a sixth of
// the filter's cost per plot.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "miner/space.h"

#include <openssl/sha.h>

#include <algorithm>

#include "pkg/hex/hex.h"
#include "pkg/log/log.h"
#include "pkg/plots/utils.h"
#include "utils/file.h"
#include "utils/run_timeout.h"

namespace kestrane::miner {

// Copies all parts into one buffer and hashes it with a single SHA256 call.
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
  // The counter is big-endian: iteration 1 gives seven zero bytes then 01. A negative iteration is
  // hashed through its two's-complement bits.
  for (int i = 0; i < 8; ++i) counter[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
  return sha256s({Bytes(challenge.begin(), challenge.end()), counter});
}

namespace {

// 64-bit mask: 32 filter bits must not shift a 32-bit value by 32.
uint64_t FilterMask(int64_t filterBits) { return (uint64_t{1} << filterBits) - 1; }

// Reads the first 4 hash bytes little-endian; with a mask of at most 32 bits, only those bytes
// matter. For 9 filter bits the mask is 0x1FF, so a hash passes when byte 0 is zero and bit 0 of
// byte 1 is clear. With 0 filter bits, every hash passes.
bool PassesMask(const uint8_t* hash, uint64_t mask) {
  const uint32_t v =
      uint32_t{hash[0]} | (uint32_t{hash[1]} << 8) | (uint32_t{hash[2]} << 16) | (uint32_t{hash[3]} << 24);
  return (v & mask) == 0;
}

}  // namespace

bool checkFilter(const Bytes& plotId, const Bytes& iterationChallenge, int64_t filterBits) {
  return PassesMask(sha256s({plotId, iterationChallenge}).data(), FilterMask(filterBits));
}

// The challenge is copied once, after the id slot; Passes overwrites only the first kIdBytes for
// each plot.
PlotFilter::PlotFilter(const Bytes& iterationChallenge, int64_t filterBits)
    : mask_(FilterMask(filterBits)), message_(kIdBytes + iterationChallenge.size()) {
  std::copy(iterationChallenge.begin(), iterationChallenge.end(), message_.begin() + kIdBytes);
}

// Writing into message_ means a filter must not be shared by threads, and ScanPlots makes one per
// scan. Ids of other sizes take two updates, which gives checkFilter's digest.
bool PlotFilter::Passes(const uint8_t* plotId, size_t size) {
  uint8_t hash[SHA256_DIGEST_LENGTH];
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  if (size == kIdBytes) {
    // The usual id: one update of id || challenge.
    std::copy(plotId, plotId + kIdBytes, message_.begin());
    SHA256_Update(&ctx, message_.data(), message_.size());
  } else {
    SHA256_Update(&ctx, plotId, size);
    SHA256_Update(&ctx, message_.data() + kIdBytes, message_.size() - kIdBytes);
  }
  SHA256_Final(hash, &ctx);
  return PassesMask(hash, mask_);
}

bool PassesIterationsGate(uint64_t requiredIters, int64_t filterBits) {
  // For 9 filter bits m is 80, and the gate passes when p / 2 stays under 180 * 12216795864, that
  // is, when requiredIters is below 54975581388. At 32 filter bits m is 0, so every value passes.
  const uint64_t m = uint64_t{40960} >> filterBits;
  const uint64_t p = requiredIters * m;  // wraps, as the gate always has
  return p / 2 / 12216795864ull < 180;
}

bool UpdateBestQuality(std::atomic<uint64_t>& best, uint64_t req) {
  uint64_t current = best.load();
  // compare_exchange_weak reloads current on failure, so the loop retries until it swaps or sees a
  // value below req. An equal value still swaps, so ties are submitted.
  while (current >= req) {
    if (best.compare_exchange_weak(current, req)) return true;
  }
  return false;
}

void ScanPlots(const std::vector<std::shared_ptr<const plots::Plot>>& plots, entity::MiningInfo& info,
               int64_t iteration, const ScanEnv& env) {
  // This check comes before the filter is built, since FilterMask and the gate shift by
  // filterBits. Out-of-range bits log one line and scan nothing.
  if (info.FilterBits < 0 || info.FilterBits > 32) {
    logging::LogError("invalid filter bits %v", info.FilterBits);
    return;
  }
  const Bytes challenge = IterationChallenge(info.Challenge, iteration);
  PlotFilter filter(challenge, info.FilterBits);
  for (const auto& plot : plots) {
    // The fixed-size id feeds the filter without allocating; the Bytes id is fetched only for
    // plots that pass.
    const std::array<uint8_t, 32> id = plot->GetIdArray();
    if (!filter.Passes(id.data(), id.size())) continue;
    const Bytes plotId = plot->GetId();

    const auto [qualities, status] = plot->GetQualitiesForChallenge(challenge);
    (void)status;
    if (!qualities.empty()) logging::LogDebug("%v quality count %v", plot->GetFilename(), qualities.size());

    // The index j is the response number used to read the full proof, and it is sent with the
    // submission.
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
      // The proof is validated on its own and must yield the same quality the plot reported.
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
      // This runs after every check, so a rejected proof never lowers the shared best. Only a
      // requirement at or below the best so far across all spaces is submitted.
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

Result<std::shared_ptr<Space>> Space::NewSpace(const std::string& path, const config::Config& cfg, Submit submit,
                                               const thread::Start& start) {
  std::shared_ptr<Space> space(new Space(path, cfg, std::move(submit)));
  std::weak_ptr<Space> weak = space;
  // The callback holds only a weak pointer: the space owns the queue, so a strong pointer would
  // form a cycle. Once the space is gone, queued items are skipped.
  auto queue = utils::NewQueue<std::shared_ptr<entity::MiningInfo>>(
      kSpaceQueueSize,
      [weak](std::shared_ptr<entity::MiningInfo> info) {
        if (auto self = weak.lock()) self->run(std::move(info));
      },
      start);
  // A worker that cannot start fails the space before any plot is opened.
  if (!queue) return std::unexpected(queue.error());
  space->queue = std::move(*queue);
  for (const utils::FileList& entry : utils::GetFileList(path, ".plot")) {
    auto file = plots::Open(entry.FilePath);
    // A plot that fails to open is logged and left out; the space still loads.
    if (!file) {
      logging::LogError("Failed to load, error %v %v", entry.FilePath, file.error());
      continue;
    }
    // The plot's local secret key goes out with every proof; a reply that echoes it must not log it.
    const Bytes localKey = (*file)->GetSecurityKeyBinary();
    if (!localKey.empty()) logging::AddSecretKeyBytes(localKey.data(), localKey.size());
    logging::LogDebug("Load chia file %v", entry.FilePath);
    space->files.push_back(std::move(*file));
  }
  return space;
}

void Space::requestScan(std::shared_ptr<entity::MiningInfo> info) { queue->Push(std::move(info)); }

void Space::run(std::shared_ptr<entity::MiningInfo> info) {
  if (info == nullptr) return;
  // The late scan keeps its space and its mining information alive.
  std::shared_ptr<Space> self = shared_from_this();
  // RunTimeout gets kScanTimeoutMs, 150000 ms, and the scan uses the counter the miner stamped on
  // info as its iteration.
  utils::RunTimeout([self, info] { self->scan(*info, info->ScanIterations); }, kScanTimeoutMs);
}

void Space::scan(entity::MiningInfo& info, int64_t iteration) {
  ScanEnv env;
  env.cfg = cfg;
  env.submit = submit_;
  ScanPlots(files, info, iteration, env);
}

}  // namespace kestrane::miner
