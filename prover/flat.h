// The prover's flat interface: plain functions with unmangled names, the
// callback slots through which the prover calls back into the miner, and the
// records handed through them. No exception ever leaves one of these entries.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kestrane::prover {
class DiskProver;
}  // namespace kestrane::prover

extern "C" {

// A 128-bit line point as two halves.
struct LinePoint {
  uint64_t Hi;
  uint64_t Lo;
};

// Filled by the prover for one qualities callback; the callback writes x1 and x2.
struct GRCompressedQualitiesRequest {
  const uint8_t* plotId;     // 32 bytes, valid during the call
  const uint8_t* challenge;  // 32 bytes, valid during the call
  uint32_t compressionLevel;
  LinePoint linePoints[2];  // the second is zero for levels 5 and below
  uint64_t x1;
  uint64_t x2;
};

// Zeroed and filled by the prover for one proof callback; the callback
// replaces the compressed values by the 64 x values of the full proof.
struct GRCompressedProofRequest {
  union {
    uint64_t compressedProof[32];
    uint64_t fullProof[64];
  };
  uint32_t compressionLevel;
  const uint8_t* plotId;  // 32 bytes, valid during the call
};

static_assert(offsetof(GRCompressedQualitiesRequest, challenge) == sizeof(void*));
static_assert(offsetof(GRCompressedQualitiesRequest, compressionLevel) == 2 * sizeof(void*));
static_assert(offsetof(GRCompressedQualitiesRequest, linePoints) == 24);
static_assert(offsetof(GRCompressedQualitiesRequest, x1) == 56);
static_assert(offsetof(GRCompressedQualitiesRequest, x2) == 64);
static_assert(sizeof(GRCompressedQualitiesRequest) == 72);
static_assert(offsetof(GRCompressedProofRequest, compressionLevel) == 512);
static_assert(offsetof(GRCompressedProofRequest, plotId) == 520);
static_assert(sizeof(GRCompressedProofRequest) == 528);

// Result of the two request callbacks: anything else is a failure.
inline constexpr int32_t GRResult_OK = 1;

typedef void (*LogCallback)(const char* message);
typedef int32_t (*QualitiesXPairCallback)(GRCompressedQualitiesRequest* request);
typedef int32_t (*ProofForChallengeCallback)(GRCompressedProofRequest* request);

// Written once at start-up, read by every scan thread afterwards.
extern std::atomic<LogCallback> g_logCallback;
extern std::atomic<QualitiesXPairCallback> g_qualitiesCallback;
extern std::atomic<ProofForChallengeCallback> g_proofCallback;

// The quality strings of one lookup; released with releaseQualities.
struct Qualities {
  int32_t nLen;          // at least 1
  uint8_t** qualities;   // nLen pointers to 32 bytes each
};

// Plot handles. errorBuffer holds 1024 bytes; it is written only on failure.
kestrane::prover::DiskProver* CreateDiskProver(const char* path, char* errorBuffer);
void GetId(kestrane::prover::DiskProver* handle, uint8_t* out32);
uint32_t GetMemoSize(kestrane::prover::DiskProver* handle);
void GetMemo(kestrane::prover::DiskProver* handle, uint8_t* out);
uint8_t GetSize(kestrane::prover::DiskProver* handle);
const char* GetPlotFileName(kestrane::prover::DiskProver* handle);
uint8_t GetCompressionLevel(kestrane::prover::DiskProver* handle);

void RegisterLogCallback(LogCallback callback);
void RegisterQualitiesXPairCallback(QualitiesXPairCallback callback);
void RegisterProofForChallengeCallback(ProofForChallengeCallback callback);
void LogMessage(const char* message);

void PrintVersion();
void NoOpEntryA();
void NoOpEntryB(int32_t value);

// Qualities of a challenge. Returns null for no match (success = 1) and on
// failure (success untouched).
Qualities* GetQualitiesForChallenge(kestrane::prover::DiskProver* handle, const uint8_t* challenge,
                                    int32_t* success, int32_t contextIndex);
uint8_t* getQualitiesIndex(Qualities* qualities, int32_t index);
void releaseQualities(Qualities* qualities);
int32_t GetQualitiesCount(Qualities* qualities);
void CopyQuality(Qualities* qualities, int32_t index, uint8_t* out, int32_t length);

// Writes the index-th proof of the challenge (8·k bytes) and returns its bit
// count (64·k), or 0.
int32_t GetFullProof(kestrane::prover::DiskProver* handle, const uint8_t* challenge, uint32_t index,
                     uint8_t* out, int32_t parallel);

// 1 when the proof is valid (its quality written to out32), else 0.
int32_t ValidateProof(const uint8_t* plotId, uint8_t k, const uint8_t* challenge, const uint8_t* proof,
                      uint16_t proofLength, uint8_t* out32);

}  // extern "C"
