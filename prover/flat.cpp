#include "prover/flat.h"

#include <cstring>
#include <iostream>

#include "prover/disk_prover.h"
#include "prover/exception_boundary.h"

using kestrane::prover::DiskProver;

std::atomic<LogCallback> g_logCallback{nullptr};
std::atomic<QualitiesXPairCallback> g_qualitiesCallback{nullptr};
std::atomic<ProofForChallengeCallback> g_proofCallback{nullptr};

extern "C" {

DiskProver* CreateDiskProver(const char* path, char* errorBuffer) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  DiskProver* prover = nullptr;
  kestrane::prover::RunAtBoundary("DiskProver", errorBuffer, [&] { prover = new DiskProver(path); });
  return prover;
}

void GetId(DiskProver* handle, uint8_t* out32) {
  const auto& id = handle->GetId();
  std::memcpy(out32, id.data(), id.size());
}

uint32_t GetMemoSize(DiskProver* handle) { return static_cast<uint32_t>(handle->GetMemo().size()); }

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

}  // extern "C"
