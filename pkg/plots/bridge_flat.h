// Flat side of the decompression bridge: the three trampolines registered in
// the prover's callback slots, and small accessors of the proof record. They sit
// beside the prover's flat interface but build on the miner's side, so the prover
// library never calls up into this one; the trampolines forward to bridge.h.
#pragma once

#include <cstdint>

#include "prover/flat.h"

extern "C" {

// Registers the trampolines: qualities, then proof, then log.
void setCallback();

int32_t cbQualitiesXPair(GRCompressedQualitiesRequest* request);
int32_t cbProofForChallenge(GRCompressedProofRequest* request);
void cbLibLog(const char* text);

// Index 0..31; any other index reads 0.
uint64_t getCompressedProof(GRCompressedProofRequest* request, int32_t index);
// Index 0..63; any other index is ignored.
void setFullProof(GRCompressedProofRequest* request, int32_t index, uint64_t value);
// A negative index is ignored (set) or reads null (get); the caller owns the bounds above.
void setPointerAt(void** array, int32_t index, void* pointer);
void* getPointerAt(void** array, int32_t index);

}  // extern "C"
