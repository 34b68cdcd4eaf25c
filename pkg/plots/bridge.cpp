/*
 * Turns the prover's flat callback records into the miner's vector-based requests. Each entry
 * point copies the flat record into a request and calls the handler held in a function-local slot.
 * It then writes the handler's answers back into the flat record. The slots are allocated once and
 * never deleted, so no destructor runs on them at exit.
 */
#include "pkg/plots/bridge.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "pkg/log/log.h"
#include "pkg/plots/bridge_flat.h"

namespace kestrane::plots {
namespace {

QualityHandler& qualityCallback() {
  static QualityHandler& slot = *new QualityHandler;
  return slot;
}

ProofHandler& proofCallback() {
  static ProofHandler& slot = *new ProofHandler;
  return slot;
}

// A null pointer gives an empty vector. Otherwise exactly 32 bytes are read, so a non-null pointer
// must reach at least that far.
std::vector<uint8_t> Copy32(const uint8_t* p) {
  if (p == nullptr) return {};
  return std::vector<uint8_t>(p, p + 32);
}

constexpr size_t kCompressedValues = 32;
constexpr size_t kFullProofValues = 64;

}  // namespace

void SetCallback() { setCallback(); }

void LibLog(const char* text) {
  // A null text becomes an empty error line instead of a string_view built from null.
  logging::Write(logging::Level::Error, text == nullptr ? std::string_view() : std::string_view(text));
}

int32_t QualitiesXPair(::GRCompressedQualitiesRequest* request) {
  const QualityHandler& handler = qualityCallback();
  if (!handler || request == nullptr) return 0;

  GRCompressedQualitiesRequest req;
  req.PlotId = Copy32(request->plotId);
  req.Challenge = Copy32(request->challenge);
  req.CompressionLevel = static_cast<int32_t>(request->compressionLevel);
  for (size_t i = 0; i < 2; ++i) {
    req.LinePoints[i].Hi = request->linePoints[i].Hi;
    req.LinePoints[i].Lo = request->linePoints[i].Lo;
  }

  const int32_t result = handler(req);
  // X1 and X2 start at zero, so a handler that sets neither writes zeros back.
  request->x1 = req.X1;
  request->x2 = req.X2;
  return result;
}

int32_t ProofForChallenge(::GRCompressedProofRequest* request) {
  const ProofHandler& handler = proofCallback();
  if (!handler || request == nullptr) return 0;

  GRCompressedProofRequest req;
  req.PlotId = Copy32(request->plotId);
  req.CompressionLevel = static_cast<int32_t>(request->compressionLevel);
  req.CompressedProof.reserve(kCompressedValues);
  for (size_t i = 0; i < kCompressedValues; ++i) {
    req.CompressedProof.push_back(getCompressedProof(request, static_cast<int32_t>(i)));
  }

  const int32_t result = handler(req);
  // The record holds 64 values; a longer answer is cut.
  for (size_t i = 0; i < req.FullProof.size() && i < kFullProofValues; ++i) {
    // A shorter answer writes only its own values, and the remaining flat entries keep what they
    // held.
    setFullProof(request, static_cast<int32_t>(i), req.FullProof[i]);
  }
  return result;
}

// Assigning replaces the previous handler, and an empty function makes the entry point return 0
// again.
void SetQualityCallback(QualityHandler handler) { qualityCallback() = std::move(handler); }
void SetProofCallback(ProofHandler handler) { proofCallback() = std::move(handler); }

}  // namespace kestrane::plots
