#include "testing/fse_encoder.h"

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "prover/ans_cache.h"

namespace kestrane::testkit {

namespace {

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

FseEncoder::FseEncoder(std::span<const int16_t> counts, unsigned tableLog)
    : tableLog_(tableLog), table_(tableLog), statesOf_(256) {
  if (counts.empty()) throw std::invalid_argument("no counts");
  const prover::fse::Error error = table_.Build(counts, static_cast<unsigned>(counts.size() - 1), tableLog);
  if (error != prover::fse::Error::kNone) throw std::invalid_argument(prover::fse::ErrorName(error));
  const auto cells = table_.cells();
  for (uint32_t u = 0; u < cells.size(); ++u) statesOf_[cells[u].symbol].push_back(u);
  for (auto& states : statesOf_) {
    std::sort(states.begin(), states.end(), [&](uint32_t a, uint32_t b) { return cells[a].base < cells[b].base; });
  }
}

uint32_t FseEncoder::StateFor(uint8_t symbol, uint32_t target) const {
  const auto cells = table_.cells();
  const std::vector<uint32_t>& states = statesOf_[symbol];
  const auto it = std::upper_bound(states.begin(), states.end(), target,
                                   [&](uint32_t t, uint32_t state) { return t < cells[state].base; });
  const uint32_t state = *(it - 1);
  if (target - cells[state].base >= (uint32_t{1} << cells[state].nbBits)) {
    throw std::logic_error("FSE ranges do not tile the table");
  }
  return state;
}

std::vector<uint8_t> FseEncoder::Encode(std::span<const uint8_t> symbols) const {
  if (symbols.size() < 2) throw std::invalid_argument("FSE block needs at least 2 symbols");
  for (uint8_t s : symbols) {
    if (statesOf_[s].empty()) throw std::invalid_argument("symbol " + std::to_string(s) + " has no count");
  }
  const auto cells = table_.cells();

  // Symbol i is emitted by state i of its chain (state 1 for even i, state 2 for
  // odd i); the transition after symbol i leads to the state of symbol i + 2.
  // The last two states move nowhere: the transition after symbol n-2 runs past
  // the block's start, which ends decoding with symbol n-1.
  const size_t n = symbols.size();
  std::vector<uint32_t> states(n);
  states[n - 1] = statesOf_[symbols[n - 1]].front();
  // The overrunning transition must read at least one bit.
  const std::vector<uint32_t>& penultimate = statesOf_[symbols[n - 2]];
  const auto reading = std::find_if(penultimate.begin(), penultimate.end(),
                                    [&](uint32_t state) { return cells[state].nbBits > 0; });
  if (reading == penultimate.end()) throw std::invalid_argument("a symbol filling the table cannot end a block");
  states[n - 2] = *reading;
  for (size_t i = n - 2; i-- > 0;) states[i] = StateFor(symbols[i], states[i + 2]);

  ForwardBitWriter writer;
  for (size_t i = n - 2; i-- > 0;) {
    writer.Write(states[i + 2] - cells[states[i]].base, cells[states[i]].nbBits);
  }
  writer.Write(states[1], tableLog_);
  writer.Write(states[0], tableLog_);
  return std::move(writer).Finish();
}

std::vector<uint8_t> FseEncode(std::span<const uint8_t> symbols, std::span<const int16_t> counts,
                               unsigned tableLog) {
  return FseEncoder(counts, tableLog).Encode(symbols);
}

std::vector<uint8_t> EncodeDeltasAns(std::span<const uint8_t> deltas, double r) {
  // Counts take milliseconds per R; a plot writer encodes thousands of parks.
  static std::mutex mutex;
  static auto& encoders = *new std::map<uint64_t, std::unique_ptr<const FseEncoder>>();
  const FseEncoder* encoder;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = encoders[std::bit_cast<uint64_t>(r)];
    if (!slot) slot = std::make_unique<const FseEncoder>(prover::BuildNormalizedCounts(r), prover::kAnsTableLog);
    encoder = slot.get();
  }
  return encoder->Encode(deltas);
}

}  // namespace kestrane::testkit
