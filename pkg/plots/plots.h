// A plot as the miner sees it: the prover handle, the path and the memo.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errors/errors.h"
#include "pkg/plots/prover.h"

namespace kestrane::plots {

extern const Error ErrMemoOutOfRange;
extern const Error ErrNoFarmerPublicKey;

// What a scan asks of a plot: the plot handle below implements it, and tests
// stand in their own plots.
class Plot {
 public:
  virtual ~Plot() = default;
  virtual const std::string& GetFilename() const = 0;
  virtual Bytes GetId() const = 0;
  // The same as a fixed array, which the scan asks of every plot; by default
  // the first 32 bytes of GetId (zero-filled).
  virtual std::array<uint8_t, 32> GetIdArray() const;
  virtual uint32_t GetSize() const = 0;
  // The qualities in the prover's order and the entry's success flag.
  virtual std::pair<std::vector<Bytes>, int32_t> GetQualitiesForChallenge(const Bytes& challenge) const = 0;
  virtual std::pair<Bytes, bool> GetFullProof(const Bytes& challenge, uint32_t index) const = 0;
  // Lowercase hex of the memo's farmer public key (96 characters).
  virtual Result<std::string> GetFarmerPublicKey() const = 0;
  virtual Bytes GetPoolPublicKeyBinary() const = 0;
  virtual Bytes GetSecurityKeyBinary() const = 0;
};

// An opened plot: the prover handle, the path and the memo read at opening.
class File final : public Plot {
 public:
  // Use Open.
  File(uintptr_t filePoint, std::string fileName, std::span<const uint8_t> memo)
      : filePoint(filePoint), fileName(std::move(fileName)), memo(memo) {}

  const std::string& GetFilename() const override { return fileName; }
  Bytes GetId() const override;
  // Without an allocation.
  std::array<uint8_t, 32> GetIdArray() const override;
  uint32_t GetSize() const override;
  // The memo as the prover reads it now.
  Bytes GetMemo() const;
  std::pair<std::vector<Bytes>, int32_t> GetQualitiesForChallenge(const Bytes& challenge) const override;
  std::pair<Bytes, bool> GetFullProof(const Bytes& challenge, uint32_t index) const override;
  Result<std::string> GetFarmerPublicKey() const override;
  Bytes GetPoolPublicKeyBinary() const override;
  Bytes GetFarmerPublicKeyBinary() const;
  Bytes GetSecurityKeyBinary() const override;

 private:
  uintptr_t filePoint;
  std::string fileName;
  std::span<const uint8_t> memo;  // the prover's, read once at opening; the keys come from it
};

// Opens a plot; every failure comes back as an error, never as an exception.
Result<std::shared_ptr<const File>> Open(const std::string& path);
Result<std::shared_ptr<const File>> _Open(const std::string& path);

}  // namespace kestrane::plots
