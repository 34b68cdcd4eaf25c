// make-test-plot: writes a genuine small plot and, on request, finds a node
// challenge that this plot answers, for end-to-end runs and the demo.
//
//   make-test-plot --out FILE [--k N] [--id HEX | --seed TEXT]
//                  [--memo HEX | --farmer-key HEX] [--version 1|2] [--level N]
//                  [--find-challenge] [--no-proof] [--counter N] [--filter-bits N]
//                  [--difficulty N] [--search TEXT] [--truth FILE]
//
// Prints "name=value" lines on standard output: always plot_id, file, k,
// version, level and memo; with --find-challenge also challenge, counter,
// filter_bits, iteration_challenge and, unless --no-proof, response_number,
// quality, proof and required_iters (at --difficulty) of the one proof that
// the miner should submit for that challenge.
//
// --find-challenge looks for a challenge C whose iteration challenge
// SHA-256(C || counter as 8 bytes big-endian) passes the plot filter at
// --filter-bits and for which the plot's lookup returns exactly one proof;
// with --no-proof, one that passes the filter but has no proof at all.
// --truth (compressed plots) writes what a decompression server must answer for
// the lookups of that iteration challenge, in fake-decompressor's format.
#include <openssl/sha.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "miner/space.h"
#include "pkg/hex/hex.h"
#include "pkg/plots/utils.h"
#include "testing/grpc/fake_decompressor.h"
#include "testing/plot_writer.h"
#include "testing/plotter.h"

namespace {

using kestrane::testkit::TestPlotter;
using Bytes = std::vector<uint8_t>;
using Id = std::array<uint8_t, 32>;

// Bounds the challenge search at 2^26 = 67,108,864 candidates.
constexpr uint64_t kMaxTries = uint64_t{1} << 26;

// Command-line settings with their defaults. Without --id, the plot id is SHA-256 of seed. Without
// --memo, a memo is built from farmerKey or a default key. counter and filterBits shape the
// iteration challenge the search must pass.
struct Options {
  std::string out;
  int k = 17;
  std::optional<Id> id;
  std::string seed = "kestrane test plot";
  std::optional<Bytes> memo;
  std::optional<Bytes> farmerKey;
  int version = 2;
  int level = 0;
  bool find = false;
  bool noProof = false;
  int64_t counter = 1;
  int64_t filterBits = 16;
  uint64_t difficulty = 1;
  std::string search = "challenge";
  std::string truth;
};

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "make-test-plot: %s\n"
               "usage: make-test-plot --out FILE [--k N] [--id HEX | --seed TEXT]\n"
               "                      [--memo HEX | --farmer-key HEX] [--version 1|2] [--level N]\n"
               "                      [--find-challenge] [--no-proof] [--counter N] [--filter-bits N]\n"
               "                      [--difficulty N] [--search TEXT] [--truth FILE]\n",
               why.c_str());
  return 2;
}

// Accepts only a whole decimal number within [lo, hi]: empty text, trailing characters such as
// "12x", overflow reported through errno, and values out of range all return false. On failure,
// out is left untouched.
bool ParseInt(const std::string& s, int64_t lo, int64_t hi, int64_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// One-shot SHA-256 of the bytes.
Id Sha256(const Bytes& data) {
  Id out{};
  SHA256(data.data(), data.size(), out.data());
  return out;
}

// Joins the parts with no separator, so {"ab", "c"} and {"a", "bc"} give the same bytes.
Bytes Concat(std::initializer_list<std::string_view> parts) {
  Bytes out;
  for (std::string_view p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string_view View(const Id& id) { return {reinterpret_cast<const char*>(id.data()), id.size()}; }

// A 112-byte memo: pool contract puzzle hash, farmer public key, local secret
// key; the two stand-ins are derived from the plot id so runs repeat.
Bytes MemoFor(const Id& id, const Bytes& farmerKey) {
  // The memo is 32 + 48 + 32 = 112 bytes when the farmer key has 48 bytes. Both hashes depend only
  // on the plot id, so the same id always gives the same memo.
  const Id pool = Sha256(Concat({View(id), "pool puzzle hash"}));
  const Id secret = Sha256(Concat({View(id), "local secret key"}));
  Bytes memo(pool.begin(), pool.end());
  memo.insert(memo.end(), farmerKey.begin(), farmerKey.end());
  memo.insert(memo.end(), secret.begin(), secret.end());
  return memo;
}

// Returns an error message, or nullopt when the options are usable. The two flags take no value;
// every other option consumes the next argument.
std::optional<std::string> ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--find-challenge") {
      o->find = true;
      continue;
    }
    if (arg == "--no-proof") {
      o->noProof = true;
      continue;
    }
    // A valued option given as the last argument has nothing to read.
    if (i + 1 >= argc) return "missing value for " + std::string(arg);
    const std::string value = argv[++i];
    int64_t n = 0;
    if (arg == "--out") {
      o->out = value;
    } else if (arg == "--k") {
      if (!ParseInt(value, 10, 22, &n)) return std::string("--k must be 10 to 22");
      o->k = static_cast<int>(n);
    } else if (arg == "--id") {
      const auto id = kestrane::hex::Decode(value);
      if (!id || id->size() != 32) return std::string("--id must be 64 hexadecimal digits");
      o->id.emplace();
      std::copy(id->begin(), id->end(), o->id->begin());
    } else if (arg == "--seed") {
      o->seed = value;
    } else if (arg == "--memo") {
      o->memo = kestrane::hex::Decode(value);
      // Decode failure and oversize are reported together; the limit is 65535 bytes.
      if (!o->memo || o->memo->size() > 65535) return std::string("--memo must be hexadecimal, at most 65535 bytes");
    } else if (arg == "--farmer-key") {
      o->farmerKey = kestrane::hex::Decode(value);
      if (!o->farmerKey || o->farmerKey->size() != 48) return std::string("--farmer-key must be 96 hexadecimal digits");
    } else if (arg == "--version") {
      if (!ParseInt(value, 1, 2, &n)) return std::string("--version must be 1 or 2");
      o->version = static_cast<int>(n);
    } else if (arg == "--level") {
      if (!ParseInt(value, 0, 9, &n)) return std::string("--level must be 0 to 9");
      o->level = static_cast<int>(n);
    } else if (arg == "--counter") {
      if (!ParseInt(value, INT64_MIN, INT64_MAX, &n)) return std::string("bad --counter");
      o->counter = n;
    } else if (arg == "--filter-bits") {
      if (!ParseInt(value, 0, 32, &n)) return std::string("--filter-bits must be 0 to 32");
      o->filterBits = n;
    } else if (arg == "--difficulty") {
      // The value is parsed as a signed 64-bit number, so difficulty ranges from 0 to INT64_MAX.
      if (!ParseInt(value, 0, INT64_MAX, &n)) return std::string("bad --difficulty");
      o->difficulty = static_cast<uint64_t>(n);
    } else if (arg == "--search") {
      o->search = value;
    } else if (arg == "--truth") {
      o->truth = value;
    } else {
      return "unknown option " + std::string(arg);
    }
  }
  // Rules that join options are checked only after the loop, since options may come in any order.
  if (o->out.empty()) return std::string("--out is required");
  if (o->memo && o->farmerKey) return std::string("--memo and --farmer-key exclude each other");
  if (o->level != 0 && o->version != 2) return std::string("a compression level needs --version 2");
  if (!o->truth.empty() && (o->level == 0 || !o->find)) {
    return std::string("--truth needs --level and --find-challenge");
  }
  return std::nullopt;
}

// One search hit: the node challenge, the iteration challenge derived from it, and the proof
// positions the plot's lookup returns.
struct Found {
  Id challenge{};
  Id iteration{};
  std::vector<uint64_t> positions;
};

// Walks the candidates SHA-256(plot id || search || n) until one fits.
std::optional<Found> FindChallenge(const TestPlotter& plotter, const Options& o) {
  const Bytes plotId(plotter.id().begin(), plotter.id().end());
  // Each candidate seed is plot id || search || n, with n as 8 bytes big-endian; for n = 1 the
  // last bytes are 00 00 00 00 00 00 00 01.
  for (uint64_t n = 0; n < kMaxTries; ++n) {
    Bytes seed = Concat({View(plotter.id()), o.search});
    for (int i = 7; i >= 0; --i) seed.push_back(static_cast<uint8_t>(n >> (8 * i)));
    Found f;
    f.challenge = Sha256(seed);
    const Bytes iteration = kestrane::miner::IterationChallenge(f.challenge, o.counter);
    // Only candidates that pass the plot filter go on to the lookup.
    if (!kestrane::miner::checkFilter(plotId, iteration, o.filterBits)) continue;
    std::copy(iteration.begin(), iteration.end(), f.iteration.begin());
    f.positions = plotter.LookupPositions(f.iteration);
    // --no-proof wants no positions at all; otherwise exactly one position is required, so the
    // answer printed later is unambiguous.
    if (o.noProof ? f.positions.empty() : f.positions.size() == 1) return f;
  }
  return std::nullopt;
}

// Same layout as the compressed-plot test: for each position, line points split into high and low
// 64-bit halves, with x1 and x2, plus the compressed/full proof pair.
kestrane::testkit::GroundTruth TruthFor(const TestPlotter& plotter, uint8_t level, const Found& f) {
  kestrane::testkit::GroundTruth truth;
  const std::string plotId(View(plotter.id()));
  for (uint64_t p : f.positions) {
    const TestPlotter::QualitiesAnswer q = plotter.CompressedQuality(level, p, f.iteration);
    truth.qualities.push_back({plotId, level, static_cast<uint64_t>(q.linePoint0 >> 64), static_cast<uint64_t>(q.linePoint0),
                               static_cast<uint64_t>(q.linePoint1 >> 64), static_cast<uint64_t>(q.linePoint1), q.x1, q.x2});
    TestPlotter::ProofAnswer a = plotter.CompressedProof(level, p);
    truth.proofs.push_back({plotId, level, std::move(a.compressed), std::move(a.full)});
  }
  return truth;
}

void Print(const char* name, const std::string& value) { std::printf("%s=%s\n", name, value.c_str()); }

int Run(const Options& o) {
  // Without --id, the plot id is the SHA-256 of the seed text, so the same seed gives the same
  // plot.
  const Id id = o.id ? *o.id : Sha256(Concat({o.seed}));
  Bytes memo;
  if (o.memo) {
    memo = *o.memo;
  } else {
    // The default farmer key is 48 bytes of 0xfa.
    memo = MemoFor(id, o.farmerKey ? *o.farmerKey : Bytes(48, 0xfa));
  }
  const TestPlotter plotter(static_cast<uint8_t>(o.k), id);
  const uint8_t level = static_cast<uint8_t>(o.level);
  // The plot is written and its fields printed before any search, so the file exists even when the
  // search fails and the program exits with 1.
  kestrane::testkit::WritePlot(o.out, plotter.Content(o.version, memo, level));
  Print("plot_id", kestrane::hex::Encode(id));
  Print("file", o.out);
  Print("k", std::to_string(o.k));
  Print("version", std::to_string(o.version));
  Print("level", std::to_string(o.level));
  Print("memo", kestrane::hex::Encode(memo));
  if (!o.find) return 0;

  const std::optional<Found> found = FindChallenge(plotter, o);
  if (!found) {
    std::fprintf(stderr, "make-test-plot: no challenge found in %llu tries\n",
                 static_cast<unsigned long long>(kMaxTries));
    return 1;
  }
  Print("challenge", kestrane::hex::Encode(found->challenge));
  Print("counter", std::to_string(o.counter));
  Print("filter_bits", std::to_string(o.filterBits));
  Print("iteration_challenge", kestrane::hex::Encode(found->iteration));
  if (!o.noProof) {
    // FindChallenge accepted exactly one position, so front() is that proof.
    const uint64_t p = found->positions.front();
    const Id quality = plotter.Quality(p, found->iteration);
    const Bytes qualityBytes(quality.begin(), quality.end());
    const Bytes iteration(found->iteration.begin(), found->iteration.end());
    // Always 0, since the lookup returned a single proof.
    Print("response_number", "0");
    Print("quality", kestrane::hex::Encode(quality));
    Print("proof", kestrane::hex::Encode(plotter.ProofBytes(p)));
    // Uses the same quality bytes, k, difficulty and iteration challenge that the printed proof
    // gives.
    Print("required_iters",
          std::to_string(kestrane::plots::CalculateIterationsQuality(qualityBytes, o.k, o.difficulty, iteration)));
  }
  if (!o.truth.empty()) {
    // Truncates any earlier truth file.
    std::ofstream f(o.truth, std::ios::binary | std::ios::trunc);
    f << kestrane::testkit::FormatGroundTruth(TruthFor(plotter, level, *found));
    f.close();
    // Checked after close so that a failed final write is also reported.
    if (!f) {
      std::fprintf(stderr, "make-test-plot: cannot write %s\n", o.truth.c_str());
      return 1;
    }
    Print("truth", o.truth);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Help is recognised only as the sole argument; elsewhere -h falls through to ParseArgs as an
  // unknown or valueless option.
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    Usage("a genuine test plot, and a challenge it answers");
    return 0;
  }
  // Any option error prints usage and exits with 2.
  if (const auto why = ParseArgs(argc, argv, &o)) return Usage(*why);
  try {
    // Exceptions from plotting or writing become a message and exit status 1.
    return Run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-test-plot: %s\n", e.what());
    return 1;
  }
}
