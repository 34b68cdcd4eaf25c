// Plots for measuring the scan: many distinct ids, each plot answering its
// lookups from one genuine plot when one backs it, or with no qualities.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pkg/plots/plots.h"

namespace kestrane::bench {

struct ScanPlot final : plots::Plot {
  using Bytes = std::vector<uint8_t>;

  Bytes id;
  std::string name;
  uint32_t k = 32;
  std::shared_ptr<const plots::Plot> backing;  // may be null
  static inline std::atomic<uint64_t> lookups{0};

  const std::string& GetFilename() const override { return name; }
  Bytes GetId() const override { return id; }
  // As the plot handle does it: no allocation.
  std::array<uint8_t, 32> GetIdArray() const override {
    std::array<uint8_t, 32> a;
    std::copy_n(id.begin(), a.size(), a.begin());
    return a;
  }
  uint32_t GetSize() const override { return k; }
  std::pair<std::vector<Bytes>, int32_t> GetQualitiesForChallenge(const Bytes& challenge) const override {
    lookups.fetch_add(1, std::memory_order_relaxed);
    if (!backing) return {{}, 1};
    return backing->GetQualitiesForChallenge(challenge);
  }
  std::pair<Bytes, bool> GetFullProof(const Bytes& challenge, uint32_t index) const override {
    if (!backing) return {{}, false};
    return backing->GetFullProof(challenge, index);
  }
  Result<std::string> GetFarmerPublicKey() const override {
    if (!backing) return std::unexpected(plots::ErrNoFarmerPublicKey);
    return backing->GetFarmerPublicKey();
  }
  Bytes GetPoolPublicKeyBinary() const override { return backing ? backing->GetPoolPublicKeyBinary() : Bytes{}; }
  Bytes GetSecurityKeyBinary() const override { return backing ? backing->GetSecurityKeyBinary() : Bytes{}; }
};

// count plots with spread-out ids, the same ones in every program.
inline std::vector<std::shared_ptr<const plots::Plot>> MakeScanPlots(size_t count, uint32_t k,
                                                                     std::shared_ptr<const plots::Plot> backing) {
  std::vector<std::shared_ptr<const plots::Plot>> plots;
  plots.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto p = std::make_shared<ScanPlot>();
    p->id.resize(32);
    for (size_t b = 0; b < 32; ++b) p->id[b] = static_cast<uint8_t>((i * 0x9e3779b97f4a7c15ull) >> (8 * (b % 8))) ^ b;
    p->name = "plot-" + std::to_string(i) + ".plot";
    p->k = k;
    p->backing = backing;
    plots.push_back(std::move(p));
  }
  return plots;
}

}  // namespace kestrane::bench
