// One answer of the node to "pos_getMiningInfo".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kestrane::entity {

struct MiningInfo {
  static constexpr uint64_t kInitialBestQuality = 0x7FFFFFFFFFFFFFFFull;

  uint32_t Height = 0;
  std::array<uint8_t, 32> Challenge{};
  uint64_t Difficulty = 0;
  int64_t Epoch = 0;
  int64_t ScanIterations = 0;  // the miner's scan counter once the answer is accepted
  int64_t ReceiveTime = 0;     // seconds since 1970-01-01 UTC
  int64_t FilterBits = 0;
  int64_t ServerTime = 0;
  // Lowest required iterations submitted for this answer; scans of every space
  // share it and only lower it, by compare and exchange.
  std::atomic<uint64_t> BestQuality{kInitialBestQuality};

  // Same challenge bytes and same scan iterations.
  bool IsSame(const MiningInfo& other) const;
};

}  // namespace kestrane::entity
