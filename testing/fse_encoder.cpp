#include "testing/fse_encoder.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "prover/ans_cache.h"
#include "prover/fse.h"

namespace kestrane::testing {

namespace {

using prover::fse::DecodeCell;

// Appends bits from the start of the block upwards: the decoder reads them back
// from the last written bit downwards.
class ForwardBitWriter {
 public:
  void Write(uint32_t value, unsigned nbBits) {
    for (unsigned i = 0; i < nbBits; ++i) {
      if (bitCount_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(1u << (bitCount_ % 8));
      ++bitCount_;
    }
  }
  std::vector<uint8_t> Finish() && {
    Write(1, 1);  // end mark
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bitCount_ = 0;
};

}  // namespace

std::vector<uint8_t> FseEncode(std::span<const uint8_t> symbols, std::span<const int16_t> counts,
                               unsigned tableLog) {
  if (symbols.size() < 2) throw std::invalid_argument("FSE block needs at least 2 symbols");
  if (counts.empty()) throw std::invalid_argument("no counts");
  prover::fse::DecodingTable table(tableLog);
  const prover::fse::Error error = table.Build(counts, static_cast<unsigned>(counts.size() - 1), tableLog);
  if (error != prover::fse::Error::kNone) throw std::invalid_argument(prover::fse::ErrorName(error));
  const std::span<const DecodeCell> cells = table.cells();
  const uint32_t tableSize = uint32_t{1} << tableLog;

  // For each symbol its states ordered by base: their ranges
  // [base, base + 2^nbBits) tile [0, tableSize), so any next state is reachable.
  std::vector<std::vector<uint32_t>> statesOf(256);
  for (uint32_t u = 0; u < tableSize; ++u) statesOf[cells[u].symbol].push_back(u);
  for (auto& states : statesOf) {
    std::sort(states.begin(), states.end(), [&](uint32_t a, uint32_t b) { return cells[a].base < cells[b].base; });
  }
  for (uint8_t s : symbols) {
    if (statesOf[s].empty()) throw std::invalid_argument("symbol " + std::to_string(s) + " has no count");
  }

  // The state that emits symbol s and moves to target.
  auto stateFor = [&](uint8_t s, uint32_t target) {
    const std::vector<uint32_t>& states = statesOf[s];
    auto it = std::upper_bound(states.begin(), states.end(), target,
                               [&](uint32_t t, uint32_t state) { return t < cells[state].base; });
    const uint32_t state = *(it - 1);
    if (target - cells[state].base >= (uint32_t{1} << cells[state].nbBits)) {
      throw std::logic_error("FSE ranges do not tile the table");
    }
    return state;
  };

  // Symbol i is emitted by state i of its chain (state 1 for even i, state 2 for
  // odd i); the transition after symbol i leads to the state of symbol i + 2.
  // The last two states move nowhere: the transition after symbol n-2 runs past
  // the block's start, which ends decoding with symbol n-1.
  const size_t n = symbols.size();
  std::vector<uint32_t> states(n);
  states[n - 1] = statesOf[symbols[n - 1]].front();
  // The overrunning transition must read at least one bit.
  const std::vector<uint32_t>& penultimate = statesOf[symbols[n - 2]];
  const auto reading = std::find_if(penultimate.begin(), penultimate.end(),
                                    [&](uint32_t state) { return cells[state].nbBits > 0; });
  if (reading == penultimate.end()) throw std::invalid_argument("a symbol filling the table cannot end a block");
  states[n - 2] = *reading;
  for (size_t i = n - 2; i-- > 0;) states[i] = stateFor(symbols[i], states[i + 2]);

  ForwardBitWriter writer;
  for (size_t i = n - 2; i-- > 0;) {
    writer.Write(states[i + 2] - cells[states[i]].base, cells[states[i]].nbBits);
  }
  writer.Write(states[1], tableLog);
  writer.Write(states[0], tableLog);
  return std::move(writer).Finish();
}

std::vector<uint8_t> EncodeDeltasAns(std::span<const uint8_t> deltas, double r) {
  // Counts cost thousands of heap steps; a plot writes thousands of parks with a few R values.
  static std::mutex mu;
  static std::map<double, std::vector<int16_t>> cache;
  std::vector<int16_t> counts;
  {
    std::lock_guard lock(mu);
    auto it = cache.find(r);
    if (it == cache.end()) it = cache.emplace(r, prover::BuildNormalizedCounts(r)).first;
    counts = it->second;
  }
  return FseEncode(deltas, counts, prover::kAnsTableLog);
}

}  // namespace kestrane::testing
