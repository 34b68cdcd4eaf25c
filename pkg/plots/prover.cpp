/*
 * Wraps the prover's flat interface for the plot layer. Each wrapper turns a DiskProver pointer,
 * carried as an integer handle, into calls that fill owned buffers. The wrappers reject
 * wrong-sized inputs before calling the prover and copy out any result the prover allocated before
 * releasing it. CreateDiskProver records every handle it makes in a list kept for the life of the
 * process.
 */
#include "pkg/plots/prover.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "prover/disk_prover.h"
#include "prover/flat.h"

namespace kestrane::plots {
namespace {

kestrane::prover::DiskProver* AsProver(uintptr_t handle) {
  return reinterpret_cast<kestrane::prover::DiskProver*>(handle);
}

constexpr size_t kErrorBufferSize = 1024;

// Every handle lives until the process ends (the prover has no release entry);
// keeping them listed keeps them owned, also when an open fails after the
// handle was made.
void KeepHandle(uintptr_t handle) {
  // Both are made on the heap and never destroyed, so they stay usable even while statics are torn
  // down at exit.
  static std::mutex& mu = *new std::mutex();
  static std::vector<uintptr_t>& handles = *new std::vector<uintptr_t>();
  std::lock_guard lock(mu);
  handles.push_back(handle);
}

}  // namespace

std::string byteToString(const Bytes& buffer) {
  auto zero = std::find(buffer.begin(), buffer.end(), uint8_t{0});
  if (zero == buffer.end()) return "";
  return std::string(buffer.begin(), zero);
}

Result<uintptr_t> CreateDiskProver(const std::string& path) {
  // Zero-filled, so an error shorter than the buffer is terminated for byteToString. A prover that
  // writes nothing yields "".
  Bytes error(kErrorBufferSize, 0);
  // An embedded NUL would silently open another path: refuse the name instead.
  if (path.find('\0') != std::string::npos) return std::unexpected(Error::New("Invalid file " + path));
  auto* handle = ::CreateDiskProver(path.c_str(), reinterpret_cast<char*>(error.data()));
  // The failure text is whatever the prover wrote, up to its first zero byte.
  if (handle == nullptr) return std::unexpected(Error::New(byteToString(error)));
  KeepHandle(reinterpret_cast<uintptr_t>(handle));
  return reinterpret_cast<uintptr_t>(handle);
}

Bytes GetMemo(uintptr_t handle) {
  // The memo size is asked first so the copy below has room for every byte.
  Bytes memo(::GetMemoSize(AsProver(handle)));
  ::GetMemo(AsProver(handle), memo.data());
  return memo;
}

std::array<uint8_t, 32> GetIdArray(uintptr_t handle) {
  std::array<uint8_t, 32> id{};
  ::GetId(AsProver(handle), id.data());
  return id;
}

std::span<const uint8_t> MemoView(uintptr_t handle) { return AsProver(handle)->GetMemo(); }

Bytes GetId(uintptr_t handle) {
  Bytes id(32);
  ::GetId(AsProver(handle), id.data());
  return id;
}

uint32_t GetSize(uintptr_t handle) { return ::GetSize(AsProver(handle)); }

std::pair<std::vector<Bytes>, int32_t> GetQualitiesForChallenge(uintptr_t handle, const Bytes& challenge,
                                                                 int32_t contextIndex) {
  int32_t status = 0;
  std::vector<Bytes> result;
  // A challenge of the wrong size returns an empty list with status 0 and never reaches the
  // prover.
  if (challenge.size() != 32) return {result, status};
  Qualities* q = ::GetQualitiesForChallenge(AsProver(handle), challenge.data(), &status, contextIndex);
  if (q == nullptr) return {result, status};
  // A negative count reserves nothing, and the loop below then does not run.
  result.reserve(static_cast<size_t>(std::max(q->nLen, 0)));
  for (int32_t i = 0; i < q->nLen; ++i) {
    const uint8_t* quality = ::getQualitiesIndex(q, i);
    // Each quality is 32 bytes and is copied out before the prover's list is released.
    result.emplace_back(quality, quality + 32);
  }
  ::releaseQualities(q);
  return {std::move(result), status};
}

std::pair<Bytes, bool> GetFullProof(uintptr_t handle, const Bytes& challenge, uint32_t index, int32_t parallel) {
  // 8 bytes per unit of k: k = 32 gives 256 bytes, which stay zero when the challenge is rejected.
  Bytes proof(size_t{8} * GetSize(handle), 0);
  if (challenge.size() != 32) return {proof, false};
  int32_t bits = ::GetFullProof(AsProver(handle), challenge.data(), index, proof.data(), parallel);
  return {std::move(proof), bits != 0};
}

std::pair<Bytes, bool> ValidateProofStatic(const Bytes& plotId, const Bytes& challenge, const Bytes& proof,
                                           uint32_t k) {
  Bytes quality(32, 0);
  // The proof length must fit the 16-bit length argument, and k is narrowed to 8 bits.
  if (plotId.size() != 32 || challenge.size() != 32 || proof.size() > UINT16_MAX) return {quality, false};
  int32_t r = ::ValidateProof(plotId.data(), static_cast<uint8_t>(k), challenge.data(), proof.data(),
                              static_cast<uint16_t>(proof.size()), quality.data());
  // Only a return of exactly 1 counts as valid.
  return {std::move(quality), r == 1};
}

}  // namespace kestrane::plots
