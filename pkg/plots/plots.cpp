/*
 * Opens plots through the prover wrappers and serves each plot's id, size, qualities, proofs and
 * memo keys. Open turns every exception from _Open into an error. _Open makes a prover handle and
 * rejects an empty memo. The File keeps the handle, the path and a view of the prover's own memo.
 * The key getters slice that view by a layout chosen from the memo's length.
 */
#include "pkg/plots/plots.h"

#include <algorithm>
#include <exception>

#include "pkg/hex/hex.h"

namespace kestrane::plots {

const Error ErrMemoOutOfRange = Error::New("memo index out of range");
const Error ErrNoFarmerPublicKey = Error::New("memo has no farmer public key");

namespace {

constexpr size_t kPoolKeyMemoSize = 128;  // pool public key layout
constexpr size_t kMinMemoSize = 80;       // pool contract puzzle hash layout

// Any memo of 80 bytes or more passes, 128 included, and 79 fails.
bool HasKeys(std::span<const uint8_t> memo) { return memo.size() == kPoolKeyMemoSize || memo.size() >= kMinMemoSize; }

// Offsets of the pool field, the farmer key and the local secret key.
struct Layout {
  size_t poolSize;
  size_t farmerAt;
  size_t secretAt;
};

Layout LayoutOf(std::span<const uint8_t> memo) {
  // Only a memo of exactly 128 bytes takes this layout: pool 0..47, farmer 48..95, secret from 96
  // on.
  if (memo.size() == kPoolKeyMemoSize) return {48, 48, 96};
  // Every other size, for example 100, gives pool 0..31, farmer 32..79 and a 20-byte secret from
  // 80 on.
  return {32, 32, 80};
}

}  // namespace

std::array<uint8_t, 32> Plot::GetIdArray() const {
  const Bytes id = GetId();
  std::array<uint8_t, 32> out{};
  // A shorter id leaves the tail zero and a longer one is cut at 32 bytes.
  std::copy_n(id.begin(), std::min<size_t>(id.size(), out.size()), out.begin());
  return out;
}

Bytes File::GetId() const { return plots::GetId(filePoint); }
std::array<uint8_t, 32> File::GetIdArray() const { return plots::GetIdArray(filePoint); }
uint32_t File::GetSize() const { return plots::GetSize(filePoint); }
Bytes File::GetMemo() const { return plots::GetMemo(filePoint); }

std::pair<std::vector<Bytes>, int32_t> File::GetQualitiesForChallenge(const Bytes& challenge) const {
  // Passes -1 as the context index.
  return plots::GetQualitiesForChallenge(filePoint, challenge, -1);
}

std::pair<Bytes, bool> File::GetFullProof(const Bytes& challenge, uint32_t index) const {
  // Passes -1 as the parallel argument.
  return plots::GetFullProof(filePoint, challenge, index, -1);
}

Result<std::string> File::GetFarmerPublicKey() const {
  // Checked first because the binary getter returns an empty list for a short memo, which would
  // encode to an empty string.
  if (!HasKeys(memo)) return std::unexpected(ErrNoFarmerPublicKey);
  return hex::Encode(GetFarmerPublicKeyBinary());
}

Bytes File::GetPoolPublicKeyBinary() const {
  if (!HasKeys(memo)) return {};
  Layout l = LayoutOf(memo);
  return Bytes(memo.begin(), memo.begin() + static_cast<ptrdiff_t>(l.poolSize));
}

Bytes File::GetFarmerPublicKeyBinary() const {
  if (!HasKeys(memo)) return {};
  Layout l = LayoutOf(memo);
  auto at = memo.begin() + static_cast<ptrdiff_t>(l.farmerAt);
  // Always 48 bytes; for an 80-byte memo this ends exactly at the memo's end.
  return Bytes(at, at + 48);
}

Bytes File::GetSecurityKeyBinary() const {
  if (!HasKeys(memo)) return {};
  Layout l = LayoutOf(memo);
  // The secret is whatever follows the farmer key, so its length varies with the memo size.
  return Bytes(memo.begin() + static_cast<ptrdiff_t>(l.secretAt), memo.end());
}

Result<std::shared_ptr<const File>> _Open(const std::string& path) {
  Result<uintptr_t> handle = CreateDiskProver(path);
  if (!handle) return std::unexpected(handle.error());
  // A view into the prover's storage, which stays valid because the handle is never released.
  const std::span<const uint8_t> memo = plots::MemoView(*handle);
  // The memo's first byte is read right away; an empty memo has none.
  if (memo.empty()) return std::unexpected(ErrMemoOutOfRange);
  return std::make_shared<const File>(*handle, path, memo);
}

Result<std::shared_ptr<const File>> Open(const std::string& path) {
  try {
    return _Open(path);
  } catch (const std::exception& e) {
    // Only std::exception carries text; anything else gets a message naming the path.
    return std::unexpected(Error::New(e.what()));
  } catch (...) {
    return std::unexpected(Error::New("unknown failure while opening " + path));
  }
}

}  // namespace kestrane::plots
