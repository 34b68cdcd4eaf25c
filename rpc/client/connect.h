// One decompression server: a plaintext gRPC channel and the service stub over it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <grpcpp/channel.h>

#include "pkg/errors/errors.h"
#include "rpc/api/service_client.h"

namespace kestrane::client {

class Connect {
 public:
  // Dials the address as written; does not wait for the connection, so a server
  // that is down shows up only in the calls that fail later.
  Error Start(const std::string& address);

  // One unary call each, bounded by the deadline; a failed call is an error
  // whose text names the status code and its description.
  Result<api::FetchQualitiesXPairMessage_Reply> RequestQualitiesXPair(
      const api::FetchQualitiesXPairMessage_Request& request, std::chrono::milliseconds deadline);
  Result<api::FetchProofForChallengeMessage_Reply> RequestProofForChallenge(
      const api::FetchProofForChallengeMessage_Request& request, std::chrono::milliseconds deadline);

  std::unique_ptr<api::ServiceClient> client;  // empty until Start succeeds
};

std::shared_ptr<Connect> NewConnect();

// How an address becomes a channel. Tests replace it to make a dial fail;
// nullptr restores the real one.
using Dialer = std::function<Result<std::shared_ptr<grpc::ChannelInterface>>(const std::string& address)>;
void SetDialerForTest(Dialer dialer);

// "rpc error: code = Unavailable desc = ..." for a failed call.
Error StatusError(const grpc::Status& status);

}  // namespace kestrane::client
