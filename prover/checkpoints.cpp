#include "prover/checkpoints.h"

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "prover/ans_cache.h"
#include "prover/bits.h"
#include "prover/coding.h"

namespace kestrane::prover {

namespace {

// Walks C1 from entry s: accepts entries while they stay at or below the
// target (a zero after the first one ends the table). Returns the number accepted
// and the last accepted value.
struct C1Walk {
  uint64_t accepted = 0;
  uint64_t value = 0;
  // false when the entry ends the walk
  bool Offer(uint64_t i, uint64_t v, uint64_t target) {
    if ((i > 0 && v == 0) || v > target) return false;
    value = v;
    ++accepted;
    return true;
  }
};

}  // namespace

std::vector<uint64_t> FindF7Entries(POSFile& file, const PlotHeader& header, std::span<const uint64_t> c2Entries,
                                    std::span<const uint8_t, kChallengeBytes> challenge) {
  if (c2Entries.empty()) return {};
  const uint8_t k = header.k;
  const std::vector<uint64_t>& tablePointers = header.tablePointers;
  const uint64_t target = DecodeBitsBE(challenge, 0, k);
  if (target < c2Entries[0]) return {};
  uint64_t s = 0;
  for (size_t i = 1; i < c2Entries.size() && c2Entries[i] <= target; ++i) s += kC2Spacing;

  // C1: one read for the whole run. Entries beyond the end of the file are
  // read one by one only if the walk gets to them, so a missing entry fails
  // with the message of that entry.
  const uint64_t entrySize = ByteAlign(k);
  const uint64_t c1Start = tablePointers[kC1Slot] + s * entrySize;
  C1Walk walk;
  std::vector<uint8_t> block(kC1Spacing * entrySize);
  SeekOrThrow(file, c1Start);
  const uint64_t available = file.ReadUpTo(block.data(), block.size()) / entrySize;
  for (uint64_t i = 0; i < kC1Spacing; ++i) {
    const std::span<const uint8_t> entry = std::span<const uint8_t>(block).subspan(i * entrySize, entrySize);
    if (i >= available) {
      SeekOrThrow(file, c1Start + i * entrySize);
      ReadOrThrow(file, block.data() + i * entrySize, entrySize);
    }
    if (!walk.Offer(i, DecodeBitsBE(entry, 0, k), target)) break;
  }
  // A corrupt plot whose first entry is already above the target has no run.
  if (walk.accepted == 0) return {};
  const uint64_t c1 = s + walk.accepted - 1;
  const uint64_t f = walk.value;

  // C3: the size and the park in one read, replayed in two steps at the end of the file.
  const uint64_t parkSize = C3ParkSize(k);
  const uint64_t parkStart = tablePointers[kC3Slot] + c1 * parkSize;
  std::vector<uint8_t> park(parkSize);
  SeekOrThrow(file, parkStart);
  const uint64_t got = file.ReadUpTo(park.data(), parkSize);
  if (got < 2) {
    SeekOrThrow(file, parkStart);
    ReadOrThrow(file, park.data(), 2);
  }
  const uint16_t encodedSize = DecodeBE16(park.data());
  if (encodedSize > parkSize - 2) return {};
  if (got < parkSize) {
    SeekOrThrow(file, parkStart + 2);
    ReadOrThrow(file, park.data() + 2, parkSize - 2);
  }

  std::vector<uint64_t> positions;
  // The checkpoint itself is an f7 position the park's deltas never report.
  if (f == target) positions.push_back(c1 * kC1Spacing);
  std::vector<uint64_t> scanned =
      ScanC3Park(k, f, target, static_cast<int64_t>(c1 * kC1Spacing), std::span(park).subspan(2, encodedSize), c1);
  positions.insert(positions.end(), scanned.begin(), scanned.end());
  if (positions.empty()) return {};
  return ReadTable7Entries(file, header, positions);
}

std::vector<uint64_t> ReadTable7Entries(POSFile& file, const PlotHeader& header, std::span<const uint64_t> positions) {
  const uint8_t k = header.k;
  // k+1-bit entries; a run of positions may cross into the next park.
  if (k >= 64) {
    throw std::invalid_argument("Table 7 park of k " + std::to_string(k) + " does not fit its store");
  }
  const uint64_t p7Size = P7ParkSize(k);
  const uint32_t entryBits = k + 1u;
  std::vector<uint8_t> p7(p7Size);
  uint64_t loadedPark = ~uint64_t{0};
  std::vector<uint64_t> entries;
  entries.reserve(positions.size());
  for (uint64_t q : positions) {
    const uint64_t parkIndex = q / kParkEntryCount;
    if (parkIndex != loadedPark) {
      SeekOrThrow(file, header.tablePointers[7] + parkIndex * p7Size);
      ReadOrThrow(file, p7.data(), p7Size);
      loadedPark = parkIndex;
    }
    entries.push_back(DecodeBitsBE(p7, (q % kParkEntryCount) * entryBits, entryBits));
  }
  return entries;
}

std::vector<uint64_t> ScanC3Park(uint8_t k, uint64_t startF7, uint64_t target, int64_t startPosition,
                                 std::span<const uint8_t> coded, uint64_t parkIndex) {
  const std::vector<uint8_t> deltas = DecodeDeltasAns(coded, kC3Deltas, kC3DeltaR);
  if (startF7 > target) return {};
  // f may pass 2^64 - 1 by a delta at k = 64: kept wider so the bound test sees it.
  uint128_t f = startF7;
  const uint128_t fEnd = (uint128_t{1} << k) - 1;
  const int64_t last = static_cast<int64_t>(parkIndex * kC1Spacing + (kC1Spacing - 1));
  int64_t pos = startPosition;
  std::vector<uint64_t> found;
  for (size_t i = 0;;) {
    ++pos;
    f += deltas[i];
    ++i;
    if (f == target) found.push_back(static_cast<uint64_t>(pos));
    if (pos >= last) return {};
    if (f >= fEnd) return {};
    if (i == deltas.size()) return {};
    if (f > target) return found;
  }
}

}  // namespace kestrane::prover
