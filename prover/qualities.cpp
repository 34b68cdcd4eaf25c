// Quality strings of a challenge: from each table-7 entry down to the end
// table, one half of every pair chosen by a bit of the challenge, then the
// final pair hashed with the challenge.
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "prover/bits.h"
#include "prover/coding.h"
#include "prover/disk_prover.h"
#include "prover/flat.h"
#include "prover/parks.h"
#include "prover/verify.h"

namespace kestrane::prover {

namespace {

LinePoint Halves(uint128_t v) { return LinePoint{static_cast<uint64_t>(v >> 64), static_cast<uint64_t>(v)}; }

}  // namespace

std::vector<BitsGeneric<WordVector>> DiskProver::ReadQualities(const uint8_t* challenge, int32_t /*contextIndex*/) {
  std::lock_guard<std::mutex> lock(mutex);
  POSFile file(filename);
  if (!file.IsOpen()) throw std::invalid_argument("Invalid file " + filename);

  const std::vector<uint64_t> entries = FindF7Entries(file, challenge);
  std::vector<BitsGeneric<WordVector>> qualities;
  if (entries.empty()) return qualities;

  const uint8_t endTable = EndTable(compressionLevel);
  for (uint64_t entry : entries) {
    uint64_t position = entry;
    uint64_t other = 0;
    for (uint8_t table = 6; table > endTable; --table) {
      const auto [x, y] = LinePointToPair(ReadLinePoint(file, table, position));
      const bool takeX = ((challenge[31] >> (table - 2)) & 1) != 0;
      position = takeX ? x : y;
      other = takeX ? y : x;
    }
    const uint128_t endPoint = ReadLinePoint(file, endTable, position);

    uint64_t x = 0;
    uint64_t y = 0;
    if (compressionLevel == 0) {
      std::tie(x, y) = LinePointToPair(endPoint);
    } else {
      GRCompressedQualitiesRequest request{};
      request.plotId = id.data();
      request.challenge = challenge;
      request.compressionLevel = compressionLevel;
      request.linePoints[0] = Halves(endPoint);
      // Levels up to 5 recover the pair from one line point; above, the sibling goes along.
      if (compressionLevel >= 6) request.linePoints[1] = Halves(ReadLinePoint(file, endTable, other));
      const QualitiesXPairCallback callback = g_qualitiesCallback.load(std::memory_order_acquire);
      // A failed (or missing) callback ends the list here: a quality after a gap
      // would no longer share its place with the full proof of the same entry.
      if (callback == nullptr || callback(&request) != GRResult_OK) break;
      x = request.x1;
      y = request.x2;
    }
    qualities.push_back(QualityHash(challenge, y, x, k));
  }
  return qualities;
}

}  // namespace kestrane::prover
