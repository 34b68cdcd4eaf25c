/*
 * Holds what the constructor read from a plot file (header and C2 entries) and answers each lookup
 * through a freshly opened POSFile, so no file handle outlives a call. Member lookups forward to
 * the free functions with the stored header and C2 values. ReadQualities and ReadFullProof take
 * the mutex for their whole walk, while ReadLinePoint, FindF7Entries, ScanC3Park and CollectLeaves
 * take no lock.
 */
#include "prover/disk_prover.h"

#include <stdexcept>

#include "prover/checkpoints.h"
#include "prover/full_proof.h"
#include "prover/parks.h"
#include "prover/qualities.h"

namespace kestrane::prover {

namespace {

// The regular-file test comes first, so a FIFO, directory or device gets the ": not a regular
// file" message rather than the plain one.
void ThrowUnlessOpen(const POSFile& file) {
  if (file.NotRegularFile()) throw std::invalid_argument("Invalid file " + file.filename() + ": not a regular file");
  if (!file.IsOpen()) throw std::invalid_argument("Invalid file " + file.filename());
}

}  // namespace

// The POSFile is local, so only header and c2Entries survive construction; any exception from the
// reads leaves the constructor.
DiskProver::DiskProver(const std::string& path) : filename(path) {
  POSFile file(filename);
  ThrowUnlessOpen(file);
  header = ReadPlotHeader(file);
  c2Entries = ReadC2Entries(file, header);
}

unsigned __int128 DiskProver::ReadLinePoint(POSFile& file, uint8_t table, uint64_t position) {
  return prover::ReadLinePoint(file, header, table, position);
}

std::vector<uint64_t> DiskProver::FindF7Entries(POSFile& file, Challenge challenge) {
  return prover::FindF7Entries(file, header, c2Entries, challenge);
}

std::vector<uint64_t> DiskProver::ScanC3Park(uint64_t startF7, uint64_t target, int64_t startPosition,
                                             std::span<const uint8_t> coded, uint64_t parkIndex) {
  return prover::ScanC3Park(header.k, startF7, target, startPosition, coded, parkIndex);
}

// contextIndex is ignored; the lock serialises concurrent quality and proof reads on one prover.
std::vector<BitsGeneric<WordVector>> DiskProver::ReadQualities(Challenge challenge, int32_t /*contextIndex*/) {
  std::lock_guard lock(mutex);
  POSFile file(filename);
  ThrowUnlessOpen(file);
  const std::vector<uint64_t> entries = prover::FindF7Entries(file, header, c2Entries, challenge);
  return QualitiesOfEntries(file, header, entries, challenge);
}

BitsGeneric<WordVector> DiskProver::ReadFullProof(Challenge challenge, uint32_t index, bool /*parallel*/) {
  std::lock_guard lock(mutex);
  POSFile file(filename);
  ThrowUnlessOpen(file);
  const std::vector<uint64_t> entries = prover::FindF7Entries(file, header, c2Entries, challenge);
  // An index at or past the number of matches throws; with no matches, index 0 already does.
  if (index >= entries.size()) throw std::logic_error("No proof of space for this challenge");
  return FullProofOfEntry(file, header, entries[index]);
}

// Without a caller's file, the plot is opened and checked here; no lock is taken on either path.
std::vector<BitsGeneric<SmallVector>> DiskProver::CollectLeaves(uint64_t position, uint8_t table, POSFile* file) {
  if (file != nullptr) return prover::CollectLeaves(*file, header, position, table);
  POSFile own(filename);
  ThrowUnlessOpen(own);
  return prover::CollectLeaves(own, header, position, table);
}

std::vector<BitsGeneric<WordVector>> DiskProver::ReorderToProofOrder(
    const std::vector<BitsGeneric<SmallVector>>& leaves) {
  return prover::ReorderToProofOrder(header.k, header.Id(), leaves);
}

}  // namespace kestrane::prover
