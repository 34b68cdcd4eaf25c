// A genuine plot for tests and benchmarks: one run of the test plotter per k for
// the whole program (plotting takes a while), and plot files written from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testing/plotter.h"
#include "testing/temp_dir.h"

namespace kestrane::testkit {

class GenuinePlot {
 public:
  using Challenge = std::array<uint8_t, 32>;

  // The plot of k, made on first use; it and its files last until the program ends.
  static const GenuinePlot& Of(uint8_t k);
  // The plot id of every genuine plot made here.
  static std::array<uint8_t, 32> Id();
  // The memo of the files that Write makes unless told otherwise.
  static std::vector<uint8_t> Memo() { return std::vector<uint8_t>(112, 0x5a); }

  const TestPlotter& plotter() const { return plotter_; }
  uint8_t k() const { return plotter_.k(); }

  // Writes the plot as a file of the given format version and compression level
  // into the fixture's own folder; its path.
  std::string Write(const std::string& name, int version = 2, uint8_t level = 0,
                    const std::vector<uint8_t>& memo = Memo()) const;

  // n table-7 positions, spread over the table, that a lookup of their own f7 returns.
  std::vector<uint64_t> Sample(std::size_t n) const;
  // Up to n challenges, spread over the table, that a lookup answers with exactly
  // one proof, each with its table-7 position.
  std::vector<std::pair<Challenge, uint64_t>> SingleMatches(std::size_t n) const;

  GenuinePlot(const GenuinePlot&) = delete;
  GenuinePlot& operator=(const GenuinePlot&) = delete;

 private:
  explicit GenuinePlot(uint8_t k) : plotter_(k, Id()) {}

  TempDir dir_;
  TestPlotter plotter_;
};

}  // namespace kestrane::testkit
