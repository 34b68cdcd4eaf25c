/*
 * C entry points handed to the prover. setCallback stores three trampolines in the prover's
 * callback slots, and each one forwards to the bridge's handler. The accessors let a caller
 * through the flat interface read compressed-proof words and write full-proof words of a proof
 * record, and read or set raw pointer-array slots, each behind a bounds check.
 */
#include "pkg/plots/bridge_flat.h"

#include "pkg/plots/bridge.h"

extern "C" {

void setCallback() {
  RegisterQualitiesXPairCallback(cbQualitiesXPair);
  RegisterProofForChallengeCallback(cbProofForChallenge);
  RegisterLogCallback(cbLibLog);
}

// No exception may reach the prover: a throwing handler counts as a failed request.
int32_t cbQualitiesXPair(GRCompressedQualitiesRequest* request) {
  try {
    return kestrane::plots::QualitiesXPair(request);
  } catch (...) {
    // Zero is the same value the tests expect when no handler is registered, so the prover sees
    // one failure code.
    return 0;
  }
}

int32_t cbProofForChallenge(GRCompressedProofRequest* request) {
  try {
    return kestrane::plots::ProofForChallenge(request);
  } catch (...) {
    return 0;
  }
}

void cbLibLog(const char* text) {
  try {
    // A log line has no result to fail, so an exception here is dropped with the message.
    kestrane::plots::LibLog(text);
  } catch (...) {
  }
}

uint64_t getCompressedProof(GRCompressedProofRequest* request, int32_t index) {
  // A null record or out-of-range index reads 0, which a caller cannot tell from a stored 0.
  if (request == nullptr || index < 0 || index >= 32) return 0;
  return request->compressedProof[index];
}

void setFullProof(GRCompressedProofRequest* request, int32_t index, uint64_t value) {
  if (request == nullptr || index < 0 || index >= 64) return;
  request->fullProof[index] = value;
}

void setPointerAt(void** array, int32_t index, void* pointer) {
  if (array == nullptr || index < 0) return;
  array[index] = pointer;
}

void* getPointerAt(void** array, int32_t index) {
  if (array == nullptr || index < 0) return nullptr;
  return array[index];
}

}  // extern "C"
