// The prover behind a plot handle: the header values of one plot file, read
// once, and the lookups that open the file anew for every call.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "prover/bits.h"
#include "prover/pos_file.h"

namespace kestrane::prover {

class DiskProver {
 public:
  // Reads the header, the table pointers and the C2 table; throws on any failure.
  explicit DiskProver(const std::string& filename);
  DiskProver(const DiskProver&) = delete;
  DiskProver& operator=(const DiskProver&) = delete;

  // Header values: fixed after construction, readable without the mutex.
  uint16_t GetVersion() const { return version; }
  const std::string& GetFilename() const { return filename; }
  const std::vector<uint8_t>& GetMemo() const { return memo; }
  const std::vector<uint8_t>& GetId() const { return id; }
  uint8_t GetSize() const { return k; }
  uint8_t GetCompressionLevel() const { return compressionLevel; }
  const std::vector<uint64_t>& GetTablePointers() const { return tablePointers; }
  const std::vector<uint64_t>& GetC2Entries() const { return c2Entries; }

  // The line point at position of table (1 to 6), through an open file.
  unsigned __int128 ReadLinePoint(POSFile& file, uint8_t table, uint64_t position);

  // Table-7 entries (positions in table 6) whose f7 equals the challenge's first k bits.
  std::vector<uint64_t> FindF7Entries(POSFile& file, const uint8_t* challenge);
  // Positions after startPosition whose f7 equals target, from one C3 park.
  std::vector<uint64_t> ScanC3Park(uint64_t startF7, uint64_t target, int64_t startPosition,
                                   const uint8_t* parkData, uint64_t encodedSize, uint64_t parkIndex);

  // One 256-bit quality string per table-7 entry of the challenge. Holds the mutex.
  std::vector<BitsGeneric<WordVector>> ReadQualities(const uint8_t* challenge, int32_t contextIndex);

  // The 64·k-bit proof of the index-th match of the challenge, in proof order. Holds the mutex.
  BitsGeneric<WordVector> ReadFullProof(const uint8_t* challenge, uint32_t index, bool parallel);
  // The leaves under position of table, in plot order. file may be null.
  std::vector<BitsGeneric<SmallVector>> CollectLeaves(uint64_t position, uint8_t table, POSFile* file);
  std::vector<BitsGeneric<WordVector>> ReorderToProofOrder(const std::vector<BitsGeneric<SmallVector>>& leaves);

 private:
  void LoadC2(POSFile& file);

  uint16_t version = 1;
  std::mutex mutex;
  std::string filename;
  std::vector<uint8_t> memo;
  std::vector<uint8_t> id;
  uint8_t k = 0;
  uint8_t compressionLevel = 0;
  // Slot 0 unused; 1-7 tables 1-7, 8 C1, 9 C2, 10 C3.
  std::vector<uint64_t> tablePointers;
  std::vector<uint64_t> c2Entries;
};

}  // namespace kestrane::prover
