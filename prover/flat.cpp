/*
 * Exposes DiskProver through plain C functions that take the prover pointer as an opaque handle.
 * Creation and the qualities lookup run inside RunAtBoundary, so a thrown exception becomes a null
 * result and an error report. Three global atomic slots hold callbacks; registration stores with
 * release order and LogMessage loads with acquire order. A qualities record and its strings are
 * allocated here with new and freed only by releaseQualities.
 */
#include "prover/flat.h"

#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "prover/disk_prover.h"
#include "prover/exception_boundary.h"

using kestrane::prover::DiskProver;

std::atomic<LogCallback> g_logCallback{nullptr};
std::atomic<QualitiesXPairCallback> g_qualitiesCallback{nullptr};
std::atomic<ProofForChallengeCallback> g_proofCallback{nullptr};

extern "C" {

DiskProver* CreateDiskProver(const char* path, char* errorBuffer) {
  // Returns before RunAtBoundary, so nothing is printed, logged or written into errorBuffer.
  if (path == nullptr || path[0] == '\0') return nullptr;
  DiskProver* prover = nullptr;
  // If the constructor throws, prover stays null and RunAtBoundary reports the message.
  kestrane::prover::RunAtBoundary("DiskProver", errorBuffer, [&] { prover = new DiskProver(path); });
  return prover;
}

void GetId(DiskProver* handle, uint8_t* out32) {
  const auto& id = handle->GetId();
  std::memcpy(out32, id.data(), id.size());
}

uint32_t GetMemoSize(DiskProver* handle) { return static_cast<uint32_t>(handle->GetMemo().size()); }

// out must hold GetMemoSize bytes; with an empty memo it is left untouched.
void GetMemo(DiskProver* handle, uint8_t* out) {
  const auto& memo = handle->GetMemo();
  if (!memo.empty()) std::memcpy(out, memo.data(), memo.size());
}

uint8_t GetSize(DiskProver* handle) { return handle->GetSize(); }

const char* GetPlotFileName(DiskProver* handle) { return handle->GetFilename().c_str(); }

uint8_t GetCompressionLevel(DiskProver* handle) { return handle->GetCompressionLevel(); }

void RegisterLogCallback(LogCallback callback) { g_logCallback.store(callback, std::memory_order_release); }

void RegisterQualitiesXPairCallback(QualitiesXPairCallback callback) {
  g_qualitiesCallback.store(callback, std::memory_order_release);
}

void RegisterProofForChallengeCallback(ProofForChallengeCallback callback) {
  g_proofCallback.store(callback, std::memory_order_release);
}

void LogMessage(const char* message) {
  const LogCallback callback = g_logCallback.load(std::memory_order_acquire);
  if (callback != nullptr) callback(message);
}

void PrintVersion() { std::cout << "Ver: 1.0.1.6" << std::endl; }

void NoOpEntryA() {}

void NoOpEntryB(int32_t) {}

Qualities* GetQualitiesForChallenge(DiskProver* handle, const uint8_t* challenge, int32_t* success,
                                    int32_t contextIndex) {
  Qualities* result = nullptr;
  // There is no error buffer here, so a failure is only printed and logged.
  kestrane::prover::RunAtBoundary("GetQualitiesForChallenge", nullptr, [&] {
    const auto list =
        handle->ReadQualities(DiskProver::Challenge(challenge, kestrane::prover::kChallengeBytes), contextIndex);
    // An empty list leaves result null but still sets success, which separates "no match" from a
    // failure.
    if (!list.empty()) {
      // Built under owners so a failed allocation leaks nothing; handed over at the end.
      std::vector<std::unique_ptr<uint8_t[]>> strings;
      strings.reserve(list.size());
      for (const auto& quality : list) {
        strings.emplace_back(new uint8_t[32]());
        quality.WriteBytes(strings.back().get());
      }
      std::unique_ptr<uint8_t*[]> array(new uint8_t*[strings.size()]);
      std::unique_ptr<Qualities> record(new Qualities{static_cast<int32_t>(strings.size()), nullptr});
      // The strings leave their owners only after the array and the record are both allocated, so
      // a throw before this point frees everything.
      for (size_t i = 0; i < strings.size(); ++i) array[i] = strings[i].release();
      record->qualities = array.release();
      result = record.release();
    }
    // Skipped when an exception escapes the lookup, so success stays untouched on failure.
    if (success != nullptr) *success = 1;
  });
  return result;
}

uint8_t* getQualitiesIndex(Qualities* qualities, int32_t index) { return qualities->qualities[index]; }

// delete[] on a null string pointer does nothing, so records with null entries release cleanly.
void releaseQualities(Qualities* qualities) {
  if (qualities == nullptr) return;
  if (qualities->qualities != nullptr) {
    for (int32_t i = 0; i < qualities->nLen; ++i) delete[] qualities->qualities[i];
    delete[] qualities->qualities;
  }
  delete qualities;
}

int32_t GetQualitiesCount(Qualities* qualities) { return qualities->nLen; }

void CopyQuality(Qualities* qualities, int32_t index, uint8_t* out, int32_t length) {
  if (length <= 0) return;
  // Copies at most 32 bytes: a length of 5 copies 5, and a length of 40 copies 32.
  std::memcpy(out, qualities->qualities[index], static_cast<size_t>(length > 32 ? 32 : length));
}

}  // extern "C"
