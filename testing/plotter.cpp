#include "testing/plotter.h"

#include <openssl/sha.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include <random>

#include "prover/bits.h"
#include "prover/f_functions.h"
#include "prover/parks.h"

namespace kestrane::testkit {
namespace {

using Bits = prover::BitsGeneric<prover::SmallVector>;

// Entries are grouped into buckets of this many y values, and matches are sought only between a
// bucket and the next one.
constexpr uint64_t kBucket = 15113;
constexpr uint32_t kC1Spacing = 10000;

// Metadata width, in units of k, that entries of table t carry.
constexpr uint32_t kMetaUnits[8] = {0, 1, 2, 4, 4, 3, 2, 0};

// The 64 match-target remainders of a left remainder, from the format's formula.
void Targets(uint64_t parity, uint64_t r, uint16_t out[64]) {
  // Every target is below 119*127 = 15113, so it always indexes inside firstOf and countOf.
  for (uint64_t m = 0; m < 64; ++m) {
    const uint64_t group = (r / 127 + m) % 119;
    const uint64_t v = (2 * m + parity);
    out[m] = static_cast<uint16_t>(group * 127 + (v * v + r) % 127);
  }
}

uint128_t ToValue(const Bits& b) {
  // Concatenates the bits into an integer 64 at a time, first bits most significant. Metadata here
  // is at most 4k = 120 bits for k <= 30, so it fits in 128.
  uint128_t v = 0;
  const uint32_t n = b.Size();
  for (uint32_t pos = 0; pos < n; pos += 64) {
    const uint32_t end = std::min(n, pos + 64);
    v = (v << (end - pos)) | b.BitRange(pos, end).ToUint64();
  }
  return v;
}

}  // namespace

uint128_t ToLinePoint(uint64_t a, uint64_t b) {
  // Gives x*(x-1)/2 + y with x the larger, halving whichever factor is even. Example: (3, 5) gives
  // 5*2 + 3 = 13.
  const uint64_t x = std::max(a, b), y = std::min(a, b);
  uint128_t t = (x % 2 == 0) ? uint128_t{x / 2} * (x - 1) : uint128_t{x} * ((x - 1) / 2);
  return t + y;
}

// (x, y) with x > y and ToLinePoint(x, y) == lp.
std::pair<uint64_t, uint64_t> SplitLinePoint(uint128_t lp) {
  // Binary search for the largest x with x*(x-1)/2 <= lp; the remainder is y. Example: 13 lies
  // between 10 (x = 5) and 15 (x = 6), so it splits to (5, 3).
  uint64_t lo = 1, hi = uint64_t{1} << 40;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo + 1) / 2;
    if (ToLinePoint(mid, 0) <= lp) lo = mid;
    else hi = mid - 1;
  }
  return {lo, static_cast<uint64_t>(lp - ToLinePoint(lo, 0))};
}

std::array<uint8_t, 32> QualityOfPair(const std::array<uint8_t, 32>& challenge, uint8_t k, uint64_t y, uint64_t x) {
  // Holds the 32-byte challenge, then the two k-bit values packed into ceil(2k/8) bytes; trailing
  // pad bits stay zero.
  std::vector<uint8_t> message(32 + (2u * k + 7) / 8, 0);
  std::copy(challenge.begin(), challenge.end(), message.begin());
  // y then x, k bits each, most significant bit first.
  for (uint32_t i = 0; i < 2u * k; ++i) {
    const uint64_t v = i < k ? y : x;
    const uint32_t bit = i < k ? k - 1 - i : 2u * k - 1 - i;
    if ((v >> bit) & 1) message[32 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  std::array<uint8_t, 32> out{};
  SHA256(message.data(), message.size(), out.data());
  return out;
}

TestPlotter::TestPlotter(uint8_t k, const std::array<uint8_t, 32>& plotId) : k_(k), id_(plotId) {
  // k is bounded because Propagate evaluates all 2^k inputs.
  if (k < 6 || k > 30) throw std::invalid_argument("test plotter supports k from 6 to 30");
  Propagate();
  Layout();
}

void TestPlotter::Propagate() {
  const uint32_t k = k_;
  prover::F1Evaluator f1(k_, id_.data());
  auto& t1 = tables_[1];
  // Table 1 has one entry per x, with x as its metadata, sorted by y; the stable sort keeps equal
  // y values in x order.
  t1.resize(size_t{1} << k);
  for (uint64_t x = 0; x < (uint64_t{1} << k); ++x) {
    t1[x] = {f1.ComputeF1(Bits::FromValue(x, k)).ToUint64(), x, 0, 0};
  }
  std::stable_sort(t1.begin(), t1.end(), [](const CEntry& a, const CEntry& b) { return a.y < b.y; });

  // These index the right bucket's entries by y remainder. They are filled for each bucket pair
  // and reset right after, so no full clearing pass is needed.
  std::vector<int32_t> firstOf(kBucket, -1);
  std::vector<uint16_t> countOf(kBucket, 0);
  for (uint8_t t = 2; t <= 7; ++t) {
    const auto& prev = tables_[t - 1];
    auto& next = tables_[t];
    next.clear();
    prover::FxEvaluator fx(k_, t);
    // Metadata entering table t is kMetaUnits[t-1]*k bits wide.
    const uint32_t metaBits = kMetaUnits[t - 1] * k;
    size_t begin = 0;
    while (begin < prev.size()) {
      const uint64_t bucket = prev[begin].y / kBucket;
      size_t end = begin;
      while (end < prev.size() && prev[end].y / kBucket == bucket) ++end;
      size_t rEnd = end;
      while (rEnd < prev.size() && prev[rEnd].y / kBucket == bucket + 1) ++rEnd;
      if (rEnd > end) {
        for (size_t j = end; j < rEnd; ++j) {
          const uint64_t r = prev[j].y % kBucket;
          // Entries sharing a remainder are adjacent in the y-sorted table, so the first index
          // plus the count covers them all.
          if (firstOf[r] < 0) firstOf[r] = static_cast<int32_t>(j);
          ++countOf[r];
        }
        for (size_t i = begin; i < end; ++i) {
          uint16_t targets[64];
          Targets(bucket % 2, prev[i].y % kBucket, targets);
          for (uint16_t target : targets) {
            if (firstOf[target] < 0) continue;
            for (uint32_t c = 0; c < countOf[target]; ++c) {
              const size_t j = static_cast<size_t>(firstOf[target]) + c;
              // f comes from the left y and both metadata values; the new entry keeps both indices
              // into prev for later proof walks.
              const auto [f, meta] = fx.Evaluate(Bits::FromValue(prev[i].y, k + 6),
                                                 Bits::FromValue(prev[i].meta, metaBits),
                                                 Bits::FromValue(prev[j].meta, metaBits));
              next.push_back({f.ToUint64(), ToValue(meta), static_cast<uint32_t>(i), static_cast<uint32_t>(j)});
            }
          }
        }
        for (size_t j = end; j < rEnd; ++j) {
          const uint64_t r = prev[j].y % kBucket;
          firstOf[r] = -1;
          countOf[r] = 0;
        }
      }
      // Each bucket serves once as the left side and once as the right side of a pair.
      begin = end;
    }
    std::stable_sort(next.begin(), next.end(), [](const CEntry& a, const CEntry& b) { return a.y < b.y; });
  }
}

void TestPlotter::Layout() {
  // Keep only what table 7 reaches, as a plot does.
  std::vector<std::vector<char>> used(8);
  // Every table-7 entry is kept, and marks flow down through left/right indices to table 2. Table
  // 1 needs no marks, since its entries appear only as x values.
  used[7].assign(tables_[7].size(), 1);
  for (int t = 7; t >= 3; --t) {
    used[t - 1].assign(tables_[t - 1].size(), 0);
    for (size_t i = 0; i < tables_[t].size(); ++i) {
      if (!used[t][i]) continue;
      used[t - 1][tables_[t][i].left] = 1;
      used[t - 1][tables_[t][i].right] = 1;
    }
  }

  // File table t-1 holds construction table t as line points of the children's
  // positions in the file table below (x values for construction table 2).
  std::vector<uint64_t> positionBelow(tables_[1].size());
  // For construction table 2, a table-1 entry's position below is its x, held in meta.
  for (size_t i = 0; i < tables_[1].size(); ++i) positionBelow[i] = static_cast<uint64_t>(tables_[1][i].meta);
  std::vector<uint64_t> positionHere;
  for (int t = 2; t <= 7; ++t) {
    std::vector<std::pair<uint128_t, uint32_t>> rows;
    for (uint32_t i = 0; i < tables_[t].size(); ++i) {
      if (!used[t][i]) continue;
      rows.emplace_back(ToLinePoint(positionBelow[tables_[t][i].left], positionBelow[tables_[t][i].right]), i);
    }
    // Sorting by line point gives file order, with ties broken by construction index; each kept
    // entry's rank becomes its position for the table above.
    std::sort(rows.begin(), rows.end());
    // Unkept entries stay UINT64_MAX, and no kept entry above refers to them.
    positionHere.assign(tables_[t].size(), UINT64_MAX);
    auto& lps = linePoints_[t - 1];
    lps.clear();
    for (size_t p = 0; p < rows.size(); ++p) {
      lps.push_back(rows[p].first);
      positionHere[rows[p].second] = p;
    }
    // After the last pass, positionBelow maps each table-7 entry to its position in file table 6.
    positionBelow.swap(positionHere);
  }

  // Table 7 in f7 order, each pointing at its table-6 position.
  std::vector<uint32_t> order(tables_[7].size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    // f7 is the table-7 y without its 6 low extra bits; equal f7 values are ordered by table-6
    // position.
    const uint64_t fa = tables_[7][a].y >> 6, fb = tables_[7][b].y >> 6;
    return fa != fb ? fa < fb : positionBelow[a] < positionBelow[b];
  });
  f7_.clear();
  p7_.clear();
  // Maps each plot position back to its construction index, which Proof uses.
  p7Construction_ = order;
  for (uint32_t i : order) {
    f7_.push_back(tables_[7][i].y >> 6);
    p7_.push_back(positionBelow[i]);
  }
}

std::vector<uint64_t> TestPlotter::XsUnder(int table, uint64_t position) const {
  // Splits line points down to file table 1, whose halves are x values, listing the smaller
  // child's leaves first at every level.
  const auto [x, y] = SplitLinePoint(linePoints_[table].at(position));
  if (table == 1) return {y, x};
  std::vector<uint64_t> out = XsUnder(table - 1, y);
  const std::vector<uint64_t> upper = XsUnder(table - 1, x);
  out.insert(out.end(), upper.begin(), upper.end());
  return out;
}

std::vector<uint64_t> TestPlotter::Leaves(uint64_t p) const { return XsUnder(6, p7_.at(p)); }

std::vector<uint64_t> TestPlotter::ProofOf(int table, uint32_t index) const {
  const CEntry& e = tables_[table][index];
  if (table == 1) return {static_cast<uint64_t>(e.meta)};
  // The left entry's y is always smaller (it lies one bucket lower), so proof
  // order is the construction order.
  std::vector<uint64_t> out = ProofOf(table - 1, e.left);
  const std::vector<uint64_t> right = ProofOf(table - 1, e.right);
  out.insert(out.end(), right.begin(), right.end());
  return out;
}

std::vector<uint64_t> TestPlotter::Proof(uint64_t p) const { return ProofOf(7, p7Construction_.at(p)); }

std::vector<uint8_t> TestPlotter::ProofBytes(uint64_t p) const {
  // 64 x values of k bits each, most significant bit first, fill exactly 8k bytes.
  std::vector<uint8_t> out(size_t{8} * k_, 0);
  const std::vector<uint64_t> xs = Proof(p);
  for (size_t i = 0; i < xs.size(); ++i) {
    for (uint32_t b = 0; b < k_; ++b) {
      if ((xs[i] >> (k_ - 1 - b)) & 1) {
        const size_t bit = i * k_ + b;
        out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
      }
    }
  }
  return out;
}

std::vector<uint64_t> TestPlotter::LookupPositions(const std::array<uint8_t, 32>& challenge) const {
  std::vector<uint64_t> found;
  if (f7_.empty()) return found;
  uint64_t target = 0;
  // target is the first k challenge bits, read most significant first.
  for (uint32_t b = 0; b < k_; ++b) target = (target << 1) | ((challenge[b / 8] >> (7 - b % 8)) & 1);
  if (target < f7_[0]) return found;
  // C1 walk from the only C2 checkpoint a small plot has.
  const uint64_t c1Count = (f7_.size() + kC1Spacing - 1) / kC1Spacing;
  uint64_t accepted = 0, f = 0;
  // Accepts checkpoints while they do not exceed target, stopping at the zero terminator after the
  // last one. Example: f7[i] = i for 25000 entries and target 15000 accept f7[0] and f7[10000], so
  // c1 = 1.
  for (uint64_t i = 0; i < kC1Spacing; ++i) {
    const uint64_t v = i < c1Count ? f7_[i * kC1Spacing] : 0;
    if ((i > 0 && v == 0) || v > target) break;
    f = v;
    ++accepted;
  }
  // accepted is at least 1 because target >= f7[0] was checked above.
  const uint64_t c1 = accepted - 1;
  // The checkpoint's own position counts when it matches.
  if (f == target) found.push_back(c1 * kC1Spacing);
  // The C3 scan: only matches followed by a larger value inside the park count.
  std::vector<uint64_t> scanned;
  uint64_t pos = c1 * kC1Spacing;
  const uint64_t last = c1 * kC1Spacing + kC1Spacing - 1;
  // Steps from the checkpoint, collecting matches, with f keeping its last value past the data.
  // The park end, the all-ones value or the spacing limit discard what was collected; only a value
  // above target keeps them.
  for (uint32_t i = 0;;) {
    ++pos;
    if (pos < f7_.size()) f = f7_[pos];  // zero deltas past the last entry
    ++i;
    if (f == target) scanned.push_back(pos);
    if (pos >= last || f >= (uint64_t{1} << k_) - 1 || i == kC1Spacing) {
      scanned.clear();
      break;
    }
    if (f > target) break;
  }
  found.insert(found.end(), scanned.begin(), scanned.end());
  return found;
}

std::array<uint8_t, 32> TestPlotter::Quality(uint64_t p, const std::array<uint8_t, 32>& challenge) const {
  uint64_t position = p7_.at(p);
  for (int t = 6; t >= 2; --t) {
    const auto [x, y] = SplitLinePoint(linePoints_[t][position]);
    // Bit t-2 of challenge byte 31 picks the larger (x) or smaller (y) child at each file table
    // from 6 down to 2.
    position = ((challenge[31] >> (t - 2)) & 1) ? x : y;
  }
  const std::vector<uint64_t> pair = XsUnder(1, position);
  // XsUnder(1) returns the smaller x first, so the pair is hashed in that order.
  return QualityOfPair(challenge, k_, pair[0], pair[1]);
}

std::array<uint8_t, 32> TestPlotter::ChallengeFor(uint64_t f7, uint8_t byte31, uint64_t salt) const {
  std::array<uint8_t, 32> c{};
  // salt fills bytes 8 to 15 little-endian; k <= 30 keeps the f7 bits in bytes 0 to 3, clear of
  // it.
  for (int i = 0; i < 8; ++i) c[8 + i] = static_cast<uint8_t>(salt >> (8 * i));
  for (uint32_t b = 0; b < k_; ++b) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (b % 8));
    if ((f7 >> (k_ - 1 - b)) & 1) c[b / 8] |= mask;
    else c[b / 8] &= static_cast<uint8_t>(~mask);
  }
  c[31] = byte31;
  return c;
}

uint64_t TestPlotter::FindablePosition(uint64_t from) const {
  // Returns the first position from from onward that LookupPositions reports for a challenge built
  // from its own f7, or f7_.size() if none.
  for (uint64_t p = from; p < f7_.size(); ++p) {
    const auto found = LookupPositions(ChallengeFor(f7_[p], 0));
    if (std::find(found.begin(), found.end(), p) != found.end()) return p;
  }
  return f7_.size();
}

std::pair<uint64_t, uint64_t> TestPlotter::WalkTo(int endTable, uint64_t p,
                                                 const std::array<uint8_t, 32>& challenge) const {
  // Uses the same child choice as Quality but stops above endTable. other is the sibling not taken
  // at the last step, or 0 when no step runs.
  uint64_t position = p7_.at(p), other = 0;
  for (int t = 6; t > endTable; --t) {
    const auto [x, y] = SplitLinePoint(linePoints_[t][position]);
    const bool larger = (challenge[31] >> (t - 2)) & 1;
    position = larger ? x : y;
    other = larger ? y : x;
  }
  return {position, other};
}

const std::vector<uint128_t>& TestPlotter::StandIns(uint8_t compressionLevel) const {
  auto it = standIns_.find(compressionLevel);
  if (it != standIns_.end()) return it->second;
  const int endTable = prover::EndTable(compressionLevel);
  const prover::CompressionLevelInfo info = prover::LevelInfoFor(compressionLevel);
  if (info.parkBytes == 0) throw std::invalid_argument("no park layout for compression level");
  const size_t n = linePoints_[endTable].size();
  // Gaps of a few stub units keep every delta small; the values stay within 2k bits.
  const uint128_t room = (uint128_t{1} << (2u * k_)) / (n + 2);
  uint128_t maxGap = uint128_t{1} << std::min<uint32_t>(info.stubBits + 2, 2u * k_);
  if (maxGap > room) maxGap = room;
  if (maxGap < 1) maxGap = 1;
  std::mt19937_64 rng(compressionLevel * 7919u + k_);
  std::vector<uint128_t> out(n);
  uint128_t value = 0;
  for (size_t i = 0; i < n; ++i) {
    value += 1 + static_cast<uint128_t>(rng() % static_cast<uint64_t>(maxGap));
    out[i] = value;
  }
  return standIns_.emplace(compressionLevel, std::move(out)).first->second;
}

PlotContent TestPlotter::Content(int version, const std::vector<uint8_t>& memo, uint8_t compressionLevel) const {
  PlotContent c;
  c.id = id_;
  c.k = k_;
  c.memo = memo;
  c.version = version;
  c.compressionLevel = compressionLevel;
  const int endTable = compressionLevel == 0 ? 1 : prover::EndTable(compressionLevel);
  for (int t = 1; t <= 6; ++t) {
    if (t < endTable) continue;  // decompression servers stand in for these
    c.linePoints[t - 1] = (compressionLevel != 0 && t == endTable) ? StandIns(compressionLevel) : linePoints_[t];
  }
  c.f7 = f7_;
  c.table6Positions = p7_;
  return c;
}

TestPlotter::QualitiesAnswer TestPlotter::CompressedQuality(uint8_t compressionLevel, uint64_t p,
                                                          const std::array<uint8_t, 32>& challenge) const {
  const int endTable = prover::EndTable(compressionLevel);
  const std::vector<uint128_t>& standIns = StandIns(compressionLevel);
  const auto [position, other] = WalkTo(endTable, p, challenge);
  QualitiesAnswer a{};
  a.linePoint0 = standIns[position];
  // A second line point is supplied only from level 6 up; lower levels report 0.
  a.linePoint1 = compressionLevel >= 6 ? standIns[other] : 0;
  // The genuine walk goes on below the end table with the same challenge bits.
  uint64_t below = position;
  for (int t = endTable; t >= 2; --t) {
    const auto [x, y] = SplitLinePoint(linePoints_[t][below]);
    below = ((challenge[31] >> (t - 2)) & 1) ? x : y;
  }
  const auto [x, y] = SplitLinePoint(linePoints_[1][below]);
  a.x1 = x;
  a.x2 = y;
  return a;
}

TestPlotter::ProofAnswer TestPlotter::CompressedProof(uint8_t compressionLevel, uint64_t p) const {
  const int endTable = prover::EndTable(compressionLevel);
  const std::vector<uint128_t>& standIns = StandIns(compressionLevel);
  ProofAnswer a;
  // The end-table positions under the entry, in plot order.
  std::vector<uint64_t> positions = {p7_.at(p)};
  // Expanding both children at each table above the end table, smaller first, lists the end-table
  // positions under the entry in proof order.
  for (int t = 6; t > endTable; --t) {
    std::vector<uint64_t> next;
    for (uint64_t pos : positions) {
      const auto [x, y] = SplitLinePoint(linePoints_[t][pos]);
      next.push_back(y);
      next.push_back(x);
    }
    positions.swap(next);
  }
  for (uint64_t pos : positions) {
    const auto [x, y] = SplitLinePoint(standIns[pos]);
    a.compressed.push_back(y);
    a.compressed.push_back(x);
  }
  a.compressed.resize(32, 0);
  a.full = Leaves(p);
  return a;
}

}  // namespace kestrane::testkit
