#include "prover/qualities.h"

#include <tuple>

#include "prover/flat.h"
#include "prover/parks.h"

namespace kestrane::prover {

namespace {

LinePoint Halves(uint128_t v) { return LinePoint{static_cast<uint64_t>(v >> 64), static_cast<uint64_t>(v)}; }

}  // namespace

std::vector<BitsGeneric<WordVector>> QualitiesOfEntries(POSFile& file, const PlotHeader& header,
                                                        std::span<const uint64_t> entries,
                                                        std::span<const uint8_t, kChallengeBytes> challenge) {
  const uint8_t k = header.k;
  const uint8_t compressionLevel = header.compressionLevel;
  std::vector<BitsGeneric<WordVector>> qualities;

  const uint8_t endTable = EndTable(compressionLevel);
  std::vector<uint8_t> park;  // one buffer for every park of the call
  for (uint64_t entry : entries) {
    uint64_t position = entry;
    uint64_t other = 0;
    for (uint8_t table = 6; table > endTable; --table) {
      const auto [x, y] = LinePointToPair(ReadLinePoint(file, header, table, position, park));
      const bool takeX = ((challenge[31] >> (table - 2)) & 1) != 0;
      position = takeX ? x : y;
      other = takeX ? y : x;
    }
    const uint128_t endPoint = ReadLinePoint(file, header, endTable, position, park);

    uint64_t x = 0;
    uint64_t y = 0;
    if (compressionLevel == 0) {
      std::tie(x, y) = LinePointToPair(endPoint);
    } else {
      GRCompressedQualitiesRequest request{};
      request.plotId = header.id.data();
      request.challenge = challenge.data();
      request.compressionLevel = compressionLevel;
      request.linePoints[0] = Halves(endPoint);
      // Levels up to 5 recover the pair from one line point; above, the sibling goes along.
      if (compressionLevel >= 6) request.linePoints[1] = Halves(ReadLinePoint(file, header, endTable, other, park));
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
