// Built with -ffp-contract=off and without fast-math (see CMakeLists.txt): the
// counts must come out the same on every architecture.
#include "prover/ans_cache.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "prover/exceptions.h"

namespace kestrane::prover {

namespace {

constexpr double kE = 2.718281828459;
constexpr double kEMinusOne = 1.7182818284589998;
constexpr double kFirstProbabilityBase = 0.6321205588285516;  // (E - 1) / E
constexpr double kProbabilityCutoff = 1e-50;
// Every count starts at 1 and quanta are added until they total exactly this.
constexpr int kTotalQuanta = 1 << kAnsTableLog;
// At most 255 symbols, so symbol values run 0..254.
constexpr int kMaxSymbols = 255;

// Pins each constant's exact bit pattern, so a changed literal fails the build rather than
// shifting the counts.
static_assert(std::bit_cast<uint64_t>(kE) == 0x4005BF0A8B145703ull);
static_assert(std::bit_cast<uint64_t>(kEMinusOne) == 0x3FFB7E151628AE06ull);
static_assert(std::bit_cast<uint64_t>(kFirstProbabilityBase) == 0x3FE43A54E4E9882Dull);
static_assert(std::bit_cast<uint64_t>(kProbabilityCutoff) == 0x358DEE7A4AD4B81Full);

// A max-heap of symbol indices ordered by the gain of one more quantum. The
// sift steps are fixed exactly: equal keys are resolved by them alone, and the
// counts must match the plotting tool's.
class QuantumHeap {
 public:
  QuantumHeap(const std::vector<double>& probabilities, const std::vector<int>& counts)
      : probabilities_(probabilities), counts_(counts) {
    heap_.reserve(probabilities.size());
  }

  void Push(int v) {
    heap_.push_back(v);
    SiftUp(static_cast<std::ptrdiff_t>(heap_.size()) - 1, v);
  }

  // Moves the last element aside, walks the hole down to a leaf by always taking the larger child,
  // then sifts the saved element up from there.
  int Pop() {
    const int top = heap_[0];
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(heap_.size());
    if (size > 1) {
      const int v = heap_[size - 1];
      heap_[size - 1] = top;
      const std::ptrdiff_t len = size - 1;
      std::ptrdiff_t hole = 0;
      while (hole < (len - 1) / 2) {
        std::ptrdiff_t child = 2 * hole + 2;
        // The left child is taken only when strictly larger, so on equal keys the right child
        // moves up.
        if (Key(heap_[child]) < Key(heap_[child - 1])) --child;
        heap_[hole] = heap_[child];
        hole = child;
      }
      // With an even length, the last parent has only a left child, which the loop above does not
      // reach.
      if (len % 2 == 0 && hole == (len - 2) / 2) {
        heap_[hole] = heap_[2 * hole + 1];
        hole = 2 * hole + 1;
      }
      SiftUp(hole, v);
    }
    heap_.pop_back();
    return top;
  }

 private:
  double Key(int i) const {
    const double c = static_cast<double>(counts_[i]);
    // Bits gained by raising count c to c+1, weighted by probability: for p = 0.5 and c = 1 this
    // is 0.5 * (1 - 0) = 0.5.
    return probabilities_[i] * (std::log2(c + 1) - std::log2(c));
  }

  void SiftUp(std::ptrdiff_t hole, int v) {
    const double key = Key(v);
    // The strict comparison leaves an element below a parent with an equal key.
    while (hole > 0 && Key(heap_[(hole - 1) / 2]) < key) {
      heap_[hole] = heap_[(hole - 1) / 2];
      hole = (hole - 1) / 2;
    }
    heap_[hole] = v;
  }

  // References, so after ++counts[i] the re-push of i is keyed by the new count.
  const std::vector<double>& probabilities_;
  const std::vector<int>& counts_;
  std::vector<int> heap_;
};

}  // namespace

// Made on the heap and never destroyed, so tables already handed out stay valid to the end of the
// process.
AnsTableCache& g_ansTableCache = *new AnsTableCache();

std::vector<int16_t> BuildNormalizedCounts(double r) {
  const double invR = 1.0 / r;
  // First symbol's probability, 1 - base^(1/r).
  double p = 1 - std::pow(kFirstProbabilityBase, invR);
  std::vector<double> probabilities;
  int n = 0;
  while (p > kProbabilityCutoff && n < kMaxSymbols) {
    probabilities.push_back(p);
    ++n;
    // Probability of symbol n, computed from n and r alone, so each term is independent of the
    // ones before it.
    p = ((std::pow(kE, invR) - 1) * std::pow(kEMinusOne, invR)) / std::pow(kE, static_cast<double>(n + 1) / r);
  }

  // A NaN or non-positive first probability leaves no symbol to hand quanta to.
  if (n == 0) return {};

  // One quantum each up front keeps log2(c) finite in the key.
  std::vector<int> counts(static_cast<size_t>(n), 1);
  QuantumHeap heap(probabilities, counts);
  for (int i = 0; i < n; ++i) heap.Push(i);
  // The remaining kTotalQuanta - n quanta go one at a time to the symbol with the largest gain.
  for (int step = 0; step < kTotalQuanta - n; ++step) {
    const int i = heap.Pop();
    ++counts[static_cast<size_t>(i)];
    heap.Push(i);
  }

  std::vector<int16_t> result(counts.size());
  for (size_t i = 0; i < counts.size(); ++i) {
    // A count of exactly 1 is written as -1 and any other keeps its value: 1 becomes -1, 7 stays
    // 7.
    result[i] = counts[i] == 1 ? int16_t{-1} : static_cast<int16_t>(counts[i]);
  }
  return result;
}

namespace {

const fse::DecodingTable* FindTable(double r) {
  std::lock_guard<std::mutex> lock(g_ansTableCache.mutex);
  // Keyed by r's bit pattern, so 0.0 and -0.0 are separate entries.
  const auto it = g_ansTableCache.tables.find(std::bit_cast<uint64_t>(r));
  return it == g_ansTableCache.tables.end() ? nullptr : it->second;
}

[[noreturn]] void ThrowCodecError(fse::Error error) { throw InvalidStateException(fse::ErrorName(error)); }

}  // namespace

const fse::DecodingTable& AnsTable(double r) {
  if (const fse::DecodingTable* table = FindTable(r)) return *table;
  // Built outside the lock: a concurrent builder of the same R may store first; the later store wins.
  const std::vector<int16_t> counts = BuildNormalizedCounts(r);
  auto table = std::make_unique<fse::DecodingTable>(kAnsTableLog);
  // The largest symbol value is one less than the number of counts.
  const fse::Error error = table->Build(counts, static_cast<unsigned>(counts.size()) - 1u, kAnsTableLog);
  if (error != fse::Error::kNone) ThrowCodecError(error);
  const fse::DecodingTable& built = *table;
  std::lock_guard<std::mutex> lock(g_ansTableCache.mutex);
  // The map holds a raw pointer while owned keeps every table built. A table replaced by a
  // concurrent store stays alive, so references already returned stay valid.
  g_ansTableCache.tables[std::bit_cast<uint64_t>(r)] = table.get();
  g_ansTableCache.owned.push_back(std::move(table));
  return built;
}

std::vector<uint8_t> DecodeDeltasAns(std::span<const uint8_t> data, int32_t numDeltas, double r) {
  const fse::DecodingTable& table = AnsTable(r);
  // A zero or negative count decodes into an empty buffer.
  std::vector<uint8_t> out(numDeltas > 0 ? static_cast<size_t>(numDeltas) : 0, 0);
  const fse::DecodeResult result = fse::DecompressBlock(out.data(), out.size(), data.data(), data.size(), table);
  if (!result.ok()) ThrowCodecError(result.error);
  for (uint8_t delta : out) {
    // 255 is outside the 0..254 symbol range and rejected.
    if (delta == 255) throw InvalidStateException("Bad delta detected");
  }
  return out;
}

DeltaDecoder::DeltaDecoder(std::span<const uint8_t> data, int32_t numDeltas, double r)
    : decoder(data.data(), data.size(), AnsTable(r), numDeltas > 0 ? static_cast<size_t>(numDeltas) : 0) {
  // A stream that fails to start throws at construction rather than on the first Next.
  if (decoder.error() != fse::Error::kNone) ThrowCodecError(decoder.error());
}

void DeltaDecoder::Next(uint8_t* out, size_t n) {
  const size_t got = decoder.Decode(out, n);
  if (decoder.error() != fse::Error::kNone) ThrowCodecError(decoder.error());
  // A short decode leaves the rest of out zero rather than stale.
  if (got < n) std::memset(out + got, 0, n - got);
}

void DeltaDecoder::RejectBadDelta() {
  uint8_t rest[256];
  while (!decoder.finished()) decoder.Decode(rest, sizeof rest);
  if (decoder.error() != fse::Error::kNone) ThrowCodecError(decoder.error());
  throw InvalidStateException("Bad delta detected");
}

}  // namespace kestrane::prover
