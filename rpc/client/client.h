// The decompression client: dials every configured server and answers the
// prover's qualities and proof requests of compressed plots through them, one
// server after the other.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkg/errors/errors.h"
#include "pkg/plots/bridge.h"
#include "rpc/api/service_client.h"
#include "rpc/client/connect.h"

namespace kestrane::client {

// "bladebit server is empty"
const Error& ErrServerEmpty();

// The scan's own time limit: a call never outlives the scan that made it.
inline constexpr std::chrono::milliseconds kCallDeadline = std::chrono::seconds(150);

// What a client is made with; the entry point takes the defaults.
struct ClientOptions {
  std::chrono::milliseconds deadline = kCallDeadline;  // of every call
  Dialer dial = DialPlaintext;                         // how a server's address becomes a channel
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Dials the servers in order, stopping at the first that fails (the ones
  // before it stay), then installs the two bridge handlers.
  Error Init(const std::vector<std::string>& servers);

  Result<api::FetchQualitiesXPairMessage_Reply> RequestQualitiesXPair(
      const api::FetchQualitiesXPairMessage_Request& request);
  Result<api::FetchProofForChallengeMessage_Reply> RequestProofForChallenge(
      const api::FetchProofForChallengeMessage_Request& request);

  // The bridge handlers: the server's result, or 0 when the call failed.
  int32_t qualitiesHandler(plots::GRCompressedQualitiesRequest& request);
  int32_t proofHandler(plots::GRCompressedProofRequest& request);

  // The next server in turn; one counter for both kinds of request.
  std::shared_ptr<Connect> getClient();

 private:
  ClientOptions options_;
  // Written only by Init, before the handlers exist; read-only afterwards.
  std::vector<std::shared_ptr<Connect>> clients;
  std::atomic<uint32_t> index{0};
};

// The process-wide client that the entry point initialises.
Client& defaultClient();

}  // namespace kestrane::client
