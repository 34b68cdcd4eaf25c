/*
 * Builds one GenuinePlot per k on first request and lets tests draw on its plotter: Write renders
 * the plot content to a file in the plot's temporary folder, while Sample and SingleMatches probe
 * table 7 for positions and challenges that lookups answer.
 */
#include "testing/genuine_plot.h"

#include <map>
#include <memory>
#include <mutex>

#include "testing/plot_writer.h"

namespace kestrane::testkit {

const GenuinePlot& GenuinePlot::Of(uint8_t k) {
  // Destroyed at exit, which removes the files.
  static std::mutex mu;
  static std::map<uint8_t, std::unique_ptr<GenuinePlot>> plots;
  std::lock_guard lock(mu);
  std::unique_ptr<GenuinePlot>& plot = plots[k];
  // The constructor is private, so make_unique cannot be used; the lock stays held while plotting,
  // so callers for any k wait and each k is built once.
  if (plot == nullptr) plot = std::unique_ptr<GenuinePlot>(new GenuinePlot(k));
  return *plot;
}

std::array<uint8_t, 32> GenuinePlot::Id() {
  std::array<uint8_t, 32> id{};
  for (int i = 0; i < 32; ++i) id[i] = static_cast<uint8_t>(0xa0 + i);
  return id;
}

std::string GenuinePlot::Write(const std::string& name, int version, uint8_t level,
                               const std::vector<uint8_t>& memo) const {
  const std::string path = dir_.File(name);
  WritePlot(path, plotter_.Content(version, memo, level));
  return path;
}

std::vector<uint64_t> GenuinePlot::Sample(std::size_t n) const {
  const uint64_t size = plotter_.F7().size();
  std::vector<uint64_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Results at or past the table size are dropped, so fewer than n positions can come back.
    const uint64_t p = plotter_.FindablePosition((i * 7919) % size);
    if (p < size) out.push_back(p);
  }
  return out;
}

std::vector<std::pair<GenuinePlot::Challenge, uint64_t>> GenuinePlot::SingleMatches(std::size_t n) const {
  std::vector<std::pair<Challenge, uint64_t>> out;
  const uint64_t size = plotter_.F7().size();
  // Stepping by size/(4n)+1 spreads the probes, e.g. size 1000 and n 5 give steps of 51; the loop
  // also stops early at the end of the table.
  for (uint64_t from = 0; out.size() < n && from < size; from += size / (4 * n) + 1) {
    const uint64_t p = plotter_.FindablePosition(from);
    if (p >= size) break;
    const Challenge c = plotter_.ChallengeFor(plotter_.F7()[p], static_cast<uint8_t>(from), p);
    if (plotter_.LookupPositions(c).size() == 1) out.emplace_back(c, p);
  }
  return out;
}

}  // namespace kestrane::testkit
