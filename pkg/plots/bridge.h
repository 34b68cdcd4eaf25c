// Miner side of the decompression bridge. The prover's qualities and proof
// callbacks of compressed plots land here, are copied into the records below
// and handed to the handlers that the decompression client installs; the
// prover's log texts become error lines.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "prover/flat.h"

namespace kestrane::plots {

struct LinePoint {
  uint64_t Hi = 0;
  uint64_t Lo = 0;
};

struct GRCompressedQualitiesRequest {
  std::vector<uint8_t> PlotId;     // 32 bytes
  std::vector<uint8_t> Challenge;  // 32 bytes
  int32_t CompressionLevel = 0;
  std::array<LinePoint, 2> LinePoints{};
  uint64_t X1 = 0;  // answer
  uint64_t X2 = 0;  // answer
};

struct GRCompressedProofRequest {
  int32_t CompressionLevel = 0;
  std::vector<uint64_t> CompressedProof;  // always 32 values
  std::vector<uint8_t> PlotId;            // 32 bytes
  std::vector<uint64_t> FullProof;        // answer, 64 values expected
};

using QualityHandler = std::function<int32_t(GRCompressedQualitiesRequest&)>;
using ProofHandler = std::function<int32_t(GRCompressedProofRequest&)>;

// Registers the prover's three callbacks; once, at start-up, before any plot is opened.
void SetCallback();

// The prover's log text as one error line, taken literally.
void LibLog(const char* text);
// 0 when no handler is installed (the flat record is then left untouched),
// else the handler's result; the answers are written back whatever the result.
int32_t QualitiesXPair(::GRCompressedQualitiesRequest* request);
int32_t ProofForChallenge(::GRCompressedProofRequest* request);

// The handler slots are written at start-up before any prover work and only read
// afterwards, so they take no lock.
void SetQualityCallback(QualityHandler handler);
void SetProofCallback(ProofHandler handler);

}  // namespace kestrane::plots
