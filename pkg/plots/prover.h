// Thin wrappers over the prover's flat interface: each allocates the buffers its
// entry fills, copies results into owned byte lists and releases what the prover
// allocated. Handles are the DiskProver pointers as integers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errors/errors.h"

namespace kestrane::plots {

using Bytes = std::vector<uint8_t>;

Result<uintptr_t> CreateDiskProver(const std::string& path);
Bytes GetMemo(uintptr_t handle);
// The prover's own memo, not copied: it stays as it is for as long as the
// handle, which is never released.
std::span<const uint8_t> MemoView(uintptr_t handle);
Bytes GetId(uintptr_t handle);
// The same without an allocation.
std::array<uint8_t, 32> GetIdArray(uintptr_t handle);
uint32_t GetSize(uintptr_t handle);
// The qualities in the prover's order and the entry's success flag.
std::pair<std::vector<Bytes>, int32_t> GetQualitiesForChallenge(uintptr_t handle, const Bytes& challenge,
                                                                 int32_t contextIndex);
// The 8k proof bytes (zeros when it failed) and whether the entry succeeded.
std::pair<Bytes, bool> GetFullProof(uintptr_t handle, const Bytes& challenge, uint32_t index, int32_t parallel);
// The 32-byte quality (zeros when invalid) and whether the proof is valid.
std::pair<Bytes, bool> ValidateProofStatic(const Bytes& plotId, const Bytes& challenge, const Bytes& proof, uint32_t k);
// The bytes before the first zero byte; empty when there is none.
std::string byteToString(const Bytes& buffer);

}  // namespace kestrane::plots
