#include "prover/checkpoints.h"

#include <algorithm>
#include <cstdint>
#include <memory>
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
  // Filled by the reads before any entry is looked at: no need to clear it.
  const uint64_t blockSize = kC1Spacing * entrySize;
  const auto block = std::make_unique_for_overwrite<uint8_t[]>(blockSize);
  SeekOrThrow(file, c1Start);
  const uint64_t available = file.ReadUpTo(block.get(), blockSize) / entrySize;
  for (uint64_t i = 0; i < kC1Spacing; ++i) {
    const std::span<const uint8_t> entry(block.get() + i * entrySize, entrySize);
    if (i >= available) {
      SeekOrThrow(file, c1Start + i * entrySize);
      ReadOrThrow(file, block.get() + i * entrySize, entrySize);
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
  const auto park = std::make_unique_for_overwrite<uint8_t[]>(parkSize);
  SeekOrThrow(file, parkStart);
  const uint64_t got = file.ReadUpTo(park.get(), parkSize);
  if (got < 2) {
    SeekOrThrow(file, parkStart);
    ReadOrThrow(file, park.get(), 2);
  }
  const uint16_t encodedSize = DecodeBE16(park.get());
  if (encodedSize > parkSize - 2) return {};
  if (got < parkSize) {
    SeekOrThrow(file, parkStart + 2);
    ReadOrThrow(file, park.get() + 2, parkSize - 2);
  }

  std::vector<uint64_t> positions;
  // The checkpoint itself is an f7 position the park's deltas never report.
  if (f == target) positions.push_back(c1 * kC1Spacing);
  const std::span<const uint8_t> coded(park.get() + 2, encodedSize);
  std::vector<uint64_t> scanned = ScanC3Park(k, f, target, static_cast<int64_t>(c1 * kC1Spacing), coded, c1);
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
  const auto p7 = std::make_unique_for_overwrite<uint8_t[]>(p7Size);
  uint64_t loadedPark = ~uint64_t{0};
  std::vector<uint64_t> entries;
  entries.reserve(positions.size());
  for (uint64_t q : positions) {
    const uint64_t parkIndex = q / kParkEntryCount;
    if (parkIndex != loadedPark) {
      SeekOrThrow(file, header.tablePointers[7] + parkIndex * p7Size);
      ReadOrThrow(file, p7.get(), p7Size);
      loadedPark = parkIndex;
    }
    entries.push_back(DecodeBitsBE({p7.get(), p7Size}, (q % kParkEntryCount) * entryBits, entryBits));
  }
  return entries;
}

std::vector<uint64_t> ScanC3Park(uint8_t k, uint64_t startF7, uint64_t target, int64_t startPosition,
                                 std::span<const uint8_t> coded, uint64_t parkIndex) {
  DeltaDecoder decoder(coded, kC3Deltas, kC3DeltaR);
  if (startF7 > target) return {};
  // f may pass 2^64 - 1 by a delta at k = 64: kept wider so the bound test sees it.
  uint128_t f = startF7;
  const uint128_t fEnd = (uint128_t{1} << k) - 1;
  const int64_t last = static_cast<int64_t>(parkIndex * kC1Spacing + (kC1Spacing - 1));
  int64_t pos = startPosition;
  std::vector<uint64_t> found;
  // Steps 1 to stopAt - 1 pass the position and count tests. While the sum
  // also stays below both the target and fEnd only the sum moves: on 64 bits,
  // when that bound leaves room for one more delta.
  const uint64_t gap = last > startPosition ? static_cast<uint64_t>(last) - static_cast<uint64_t>(startPosition) : 1;
  const size_t stopAt = static_cast<size_t>(std::min<uint64_t>(gap, kC3Deltas));
  const uint128_t bound = std::min<uint128_t>(target, fEnd);
  const bool fastRuns = bound <= UINT64_MAX - 255;
  const uint64_t runBound = static_cast<uint64_t>(bound);
  // The deltas are decoded a piece at a time, as the scan goes.
  uint8_t deltas[128];
  size_t have = 0;
  size_t next = 0;
  for (size_t i = 0;;) {
    if (next == have) {
      // Never past step stopAt, whose tests end the scan.
      have = std::min(sizeof deltas, stopAt - i);
      decoder.Next(deltas, have);
      next = 0;
    }
    if (fastRuns && i + 1 < stopAt) {
      const size_t run = std::min(have - next, stopAt - 1 - i);
      uint64_t sum = static_cast<uint64_t>(f);
      size_t j = 0;
      for (; j < run; ++j) {
        const uint8_t delta = deltas[next + j];
        if (delta == 255 || sum + delta >= runBound) break;
        sum += delta;
      }
      f = sum;
      i += j;
      pos += static_cast<int64_t>(j);
      next += j;
      if (j == run) continue;
    }
    const uint8_t delta = deltas[next++];
    if (delta == 255) decoder.RejectBadDelta();
    ++pos;
    f += delta;
    ++i;
    if (f == target) found.push_back(static_cast<uint64_t>(pos));
    if (pos >= last) return {};
    if (f >= fEnd) return {};
    if (i == static_cast<size_t>(kC3Deltas)) return {};
    if (f > target) return found;
  }
}

}  // namespace kestrane::prover
