// A plot as the miner sees it: the prover handle, the path and the memo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errors/errors.h"
#include "pkg/plots/prover.h"

namespace kestrane::plots {

extern const Error ErrMemoOutOfRange;
extern const Error ErrNoFarmerPublicKey;

struct File {
  uintptr_t filePoint = 0;
  std::string fileName;
  Bytes memo;

  const std::string& GetFilename() const { return fileName; }
  Bytes GetId() const;
  uint32_t GetSize() const;
  Bytes GetMemo() const;
  std::pair<std::vector<Bytes>, int32_t> GetQualitiesForChallenge(const Bytes& challenge) const;
  std::pair<Bytes, bool> GetFullProof(const Bytes& challenge, uint32_t index) const;
  // Lowercase hex of the memo's farmer public key (96 characters).
  Result<std::string> GetFarmerPublicKey() const;
  Bytes GetPoolPublicKeyBinary() const;
  Bytes GetFarmerPublicKeyBinary() const;
  Bytes GetSecurityKeyBinary() const;
};

// Opens a plot; every failure comes back as an error, never as an exception.
Result<std::shared_ptr<const File>> Open(const std::string& path);
Result<std::shared_ptr<const File>> _Open(const std::string& path);

}  // namespace kestrane::plots
