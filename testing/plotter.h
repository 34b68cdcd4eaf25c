// An in-memory plotter for tests: runs the forward propagation of the plot
// format with the prover's own f functions at a small k, keeps the entries that
// table 7 reaches, and lays the tables out as a plot file stores them. For every
// table-7 entry it knows the proof (proof order) and the leaves (plot order),
// and it applies the lookup's rules, so tests only expect what a lookup returns.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testing/plot_writer.h"

namespace kestrane::testkit {

using uint128_t = unsigned __int128;

class TestPlotter {
 public:
  TestPlotter(uint8_t k, const std::array<uint8_t, 32>& plotId);

  uint8_t k() const { return k_; }
  const std::array<uint8_t, 32>& id() const { return id_; }

  // File tables 1 to 6: line points, ascending.
  const std::vector<uint128_t>& LinePoints(int table) const { return linePoints_[table]; }
  // Table 7 in f7 order: the k-bit f7 values and the table-6 positions.
  const std::vector<uint64_t>& F7() const { return f7_; }
  const std::vector<uint64_t>& Table7Positions() const { return p7_; }

  // The 64 x values under table-7 position p, in plot order.
  std::vector<uint64_t> Leaves(uint64_t p) const;
  // The 64 x values of the proof of table-7 position p, in proof order.
  std::vector<uint64_t> Proof(uint64_t p) const;
  // The proof packed as a plot's full proof: 64 k-bit values, big-endian, 8k bytes.
  std::vector<uint8_t> ProofBytes(uint64_t p) const;

  // The table-7 positions a lookup of the challenge returns, in position order.
  std::vector<uint64_t> LookupPositions(const std::array<uint8_t, 32>& challenge) const;
  // The quality string a lookup computes for table-7 position p and the challenge.
  std::array<uint8_t, 32> Quality(uint64_t p, const std::array<uint8_t, 32>& challenge) const;

  // A challenge whose first k bits are f7 and whose last byte is byte31; the
  // bytes between come from salt.
  std::array<uint8_t, 32> ChallengeFor(uint64_t f7, uint8_t byte31, uint64_t salt = 0) const;
  // The first table-7 position at or after `from` that a lookup of its own f7
  // returns (the usable ones); F7().size() when there is none.
  uint64_t FindablePosition(uint64_t from) const;

  // The x values under position p of file table `table` (1 to 6), plot order.
  std::vector<uint64_t> XsUnder(int table, uint64_t position) const;

  // The plot as the writer takes it. For a compression level, the tables below
  // the end table are left out and the end table holds stand-in line points,
  // dense enough for the level's parks and in the same order as the genuine ones.
  PlotContent Content(int version, const std::vector<uint8_t>& memo, uint8_t compressionLevel = 0) const;

  // What a decompression server must answer for a compressed plot of this level.
  struct QualitiesAnswer {
    uint128_t linePoint0, linePoint1;  // as the prover sends them
    uint64_t x1, x2;                   // the larger and the smaller x of the pair
  };
  struct ProofAnswer {
    std::vector<uint64_t> compressed;  // 32 values as the prover sends them
    std::vector<uint64_t> full;        // the 64 x values in plot order
  };
  // The qualities request of table-7 position p for the challenge, and its answer.
  QualitiesAnswer CompressedQuality(uint8_t compressionLevel, uint64_t p, const std::array<uint8_t, 32>& challenge) const;
  // The proof request of table-7 position p, and its answer.
  ProofAnswer CompressedProof(uint8_t compressionLevel, uint64_t p) const;

 private:
  struct Construction;  // forward-propagation tables, kept for the proof order
  void Propagate();
  void Layout();
  std::vector<uint64_t> ProofOf(int table, uint32_t index) const;
  // Stand-in line points of the end table of a compression level (cached per level).
  const std::vector<uint128_t>& StandIns(uint8_t compressionLevel) const;
  // The table-e position a walk from table-7 position p reaches, and its sibling.
  std::pair<uint64_t, uint64_t> WalkTo(int endTable, uint64_t p, const std::array<uint8_t, 32>& challenge) const;

  uint8_t k_;
  std::array<uint8_t, 32> id_;
  // Construction tables 1 to 7, each sorted by y.
  struct CEntry {
    uint64_t y;
    uint128_t meta;  // x for table 1
    uint32_t left, right;
  };
  std::vector<CEntry> tables_[8];
  std::vector<uint128_t> linePoints_[7];
  std::vector<uint64_t> f7_, p7_;
  // Construction table-7 index of each table-7 position.
  std::vector<uint32_t> p7Construction_;
  mutable std::map<uint8_t, std::vector<uint128_t>> standIns_;
};

// SHA-256 of challenge || y || x, the two k-bit values packed big-endian.
std::array<uint8_t, 32> QualityOfPair(const std::array<uint8_t, 32>& challenge, uint8_t k, uint64_t y, uint64_t x);

// x(x-1)/2 + y with x the larger of a and b.
uint128_t ToLinePoint(uint64_t a, uint64_t b);
// The inverse: (x, y), x > y.
std::pair<uint64_t, uint64_t> SplitLinePoint(uint128_t linePoint);

}  // namespace kestrane::testkit
