// A stand-in decompression server for tests: a gRPC server on 127.0.0.1 that
// answers both methods of the decompression service from a ground-truth file
// of compressed test plots, with knobs to make it reply, fail or stall on
// purpose, and a record of what it was asked.
//
// Ground-truth file: text, one record per line, fields separated by blanks;
// blank lines and lines starting with '#' are skipped. Numbers are unsigned
// decimal 64-bit values, the plot id is 64 hexadecimal digits.
//
//   qualities <plot-id> <level> <hi0> <lo0> <hi1> <lo1> <xa> <xb>
//       the x pair behind the line points (hi0,lo0) and (hi1,lo1) of a plot at a
//       compression level; the second line point is 0 0 where the level uses one.
//       xa and xb may come in either order: the server answers x1 = the larger
//       and x2 = the smaller.
//   proof <plot-id> <level> <c0> ... <c31> <f0> ... <f63>
//       the 64 x values (in the order the prover expects them back) behind the
//       32 values of a compressed proof.
//
// Without a matching record the reply carries result 0 and no values.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/server.h>
#include <grpcpp/support/status.h>

#include "rpc/api/service_client.h"

namespace kestrane::testkit {

struct QualitiesTruth {
  std::string plotId;  // 32 raw bytes
  int32_t level = 0;
  uint64_t hi0 = 0, lo0 = 0, hi1 = 0, lo1 = 0;
  uint64_t xa = 0, xb = 0;
};

struct ProofTruth {
  std::string plotId;  // 32 raw bytes
  int32_t level = 0;
  std::vector<uint64_t> compressed;  // 32 values
  std::vector<uint64_t> full;        // 64 values
};

struct GroundTruth {
  std::vector<QualitiesTruth> qualities;
  std::vector<ProofTruth> proofs;
};

// Parses a ground-truth text; on a malformed line returns nullopt and sets *error.
std::optional<GroundTruth> ParseGroundTruth(const std::string& text, std::string* error);
// Writes records in the format above (the plotter's side of the format).
std::string FormatGroundTruth(const GroundTruth& truth);

class FakeDecompressor {
 public:
  explicit FakeDecompressor(std::string tag = "");
  ~FakeDecompressor();
  FakeDecompressor(const FakeDecompressor&) = delete;
  FakeDecompressor& operator=(const FakeDecompressor&) = delete;

  // Listens on 127.0.0.1 at the port (0 picks a free one). False when it cannot.
  bool Start(int port = 0);
  // Stops listening; calls in progress are cancelled. The address stays known,
  // so a test can use it as the address of a server that is down.
  void Stop();
  std::string Address() const;  // "127.0.0.1:<port>"
  int Port() const { return port_; }
  const std::string& Tag() const { return tag_; }

  bool LoadGroundTruth(const std::string& path, std::string* error);
  void SetGroundTruth(GroundTruth truth);

  // Fixed replies instead of the ground truth.
  void SetQualitiesReply(int32_t result, uint64_t x1, uint64_t x2);
  // count values 1, 2, ..., count.
  void SetProofReply(int32_t result, size_t count);
  // Every call fails with this status (after the delay).
  void FailWith(grpc::StatusCode code, std::string message);
  // Every call waits this long before it answers (cut short when the call is cancelled).
  void SetDelay(std::chrono::milliseconds delay);
  void ClearOverrides();

  uint64_t QualitiesCalls() const;
  uint64_t ProofCalls() const;
  std::vector<api::FetchQualitiesXPairMessage_Request> QualitiesRequests() const;
  std::vector<api::FetchProofForChallengeMessage_Request> ProofRequests() const;

 private:
  class Service;
  grpc::Status Qualities(grpc::ServerContext* context, const api::FetchQualitiesXPairMessage_Request* req,
                         api::FetchQualitiesXPairMessage_Reply* reply);
  grpc::Status Proof(grpc::ServerContext* context, const api::FetchProofForChallengeMessage_Request* req,
                     api::FetchProofForChallengeMessage_Reply* reply);
  std::optional<grpc::Status> Stall(grpc::ServerContext* context);

  const std::string tag_;
  int port_ = 0;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;

  mutable std::mutex mu_;
  GroundTruth truth_;
  std::optional<api::FetchQualitiesXPairMessage_Reply> qualitiesReply_;
  std::optional<api::FetchProofForChallengeMessage_Reply> proofReply_;
  std::optional<grpc::Status> failure_;
  std::chrono::milliseconds delay_{0};
  std::vector<api::FetchQualitiesXPairMessage_Request> qualitiesLog_;
  std::vector<api::FetchProofForChallengeMessage_Request> proofLog_;
};

}  // namespace kestrane::testkit
