// make-fuzz-seeds: writes a few small genuine plot files into a folder, the
// seed corpus of the plot fuzzer.
//
//   make-fuzz-seeds DIR [K]
//
// K (default 13) is small so that every seed stays some tens of kilobytes and
// the fuzzer's mutations reach every table; below 13 table 7 is too sparse for
// its checkpoint deltas. One plot per format: v1, v2, and v2 at three
// compression levels.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "testing/plot_writer.h"
#include "testing/plotter.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make-fuzz-seeds DIR [K]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long k = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 13;
  if (k < 13 || k > 20) {
    std::fprintf(stderr, "make-fuzz-seeds: K must be 13 to 20\n");
    return 2;
  }
  try {
    std::array<uint8_t, 32> id{};
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0x31 * i + 7);
    const kestrane::testkit::TestPlotter plotter(static_cast<uint8_t>(k), id);
    const std::vector<uint8_t> memo(112, 0x4d);
    struct Seed {
      const char* name;
      int version;
      uint8_t level;
    };
    for (const Seed& s : {Seed{"v1.plot", 1, 0}, Seed{"v2.plot", 2, 0}, Seed{"v2-c1.plot", 2, 1},
                          Seed{"v2-c7.plot", 2, 7}, Seed{"v2-c9.plot", 2, 9}}) {
      const auto layout = kestrane::testkit::WritePlot(dir + "/" + s.name, plotter.Content(s.version, memo, s.level));
      std::printf("%s %llu bytes\n", s.name, static_cast<unsigned long long>(layout.fileSize));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-fuzz-seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
