// The prover behind a plot handle: the header values of one plot file, read
// once, and the lookups that open the file anew for every call.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "prover/bits.h"
#include "prover/plot_header.h"
#include "prover/pos_file.h"
#include "prover/verify.h"  // kChallengeBytes

namespace kestrane::prover {

// Owns the header, the C2 values and the mutex of one plot; the lookups
// themselves are the free functions of parks.h, checkpoints.h, qualities.h and
// full_proof.h.
class DiskProver {
 public:
  using Challenge = std::span<const uint8_t, kChallengeBytes>;

  // Reads the header, the table pointers and the C2 table; throws on any failure.
  explicit DiskProver(const std::string& filename);
  DiskProver(const DiskProver&) = delete;
  DiskProver& operator=(const DiskProver&) = delete;

  // Header values: fixed after construction, readable without the mutex.
  uint16_t GetVersion() const { return header.version; }
  const std::string& GetFilename() const { return filename; }
  const std::vector<uint8_t>& GetMemo() const { return header.memo; }
  const std::vector<uint8_t>& GetId() const { return header.id; }
  uint8_t GetSize() const { return header.k; }
  uint8_t GetCompressionLevel() const { return header.compressionLevel; }
  const std::vector<uint64_t>& GetTablePointers() const { return header.tablePointers; }
  const std::vector<uint64_t>& GetC2Entries() const { return c2Entries; }

  // The line point at position of table (1 to 6), through an open file.
  unsigned __int128 ReadLinePoint(POSFile& file, uint8_t table, uint64_t position);

  // Table-7 entries (positions in table 6) whose f7 equals the challenge's first k bits.
  std::vector<uint64_t> FindF7Entries(POSFile& file, Challenge challenge);
  // Positions after startPosition whose f7 equals target, from the coded deltas of one C3 park.
  std::vector<uint64_t> ScanC3Park(uint64_t startF7, uint64_t target, int64_t startPosition,
                                   std::span<const uint8_t> coded, uint64_t parkIndex);

  // One 256-bit quality string per table-7 entry of the challenge. Holds the mutex.
  std::vector<BitsGeneric<WordVector>> ReadQualities(Challenge challenge, int32_t contextIndex);

  // The 64·k-bit proof of the index-th match of the challenge, in proof order. Holds the mutex.
  BitsGeneric<WordVector> ReadFullProof(Challenge challenge, uint32_t index, bool parallel);
  // The leaves under position of table, in plot order. Without a file the plot is opened for the walk.
  std::vector<BitsGeneric<SmallVector>> CollectLeaves(uint64_t position, uint8_t table, POSFile* file);
  std::vector<BitsGeneric<WordVector>> ReorderToProofOrder(const std::vector<BitsGeneric<SmallVector>>& leaves);

 private:
  std::mutex mutex;
  std::string filename;
  PlotHeader header;
  std::vector<uint64_t> c2Entries;
};

}  // namespace kestrane::prover
