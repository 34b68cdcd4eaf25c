// One decompression server: a plaintext gRPC channel and the service stub over it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <grpcpp/channel.h>

#include "pkg/errors/errors.h"
#include "rpc/api/service_client.h"

namespace kestrane::client {

// How an address becomes a channel.
using Dialer = std::function<Result<std::shared_ptr<grpc::ChannelInterface>>(const std::string& address)>;
// The real one: a plaintext channel to the address as written (the servers speak
// gRPC without TLS). Making the channel does not connect.
Result<std::shared_ptr<grpc::ChannelInterface>> DialPlaintext(const std::string& address);

class Connect {
 public:
  explicit Connect(Dialer dial = DialPlaintext) : dial_(std::move(dial)) {}

  // Dials the address as written; does not wait for the connection, so a server
  // that is down shows up only in the calls that fail later.
  Error Start(const std::string& address);

  // One unary call each, bounded by the deadline; a failed call is an error
  // whose text names the status code and its description.
  Result<api::FetchQualitiesXPairMessage_Reply> RequestQualitiesXPair(
      const api::FetchQualitiesXPairMessage_Request& request, std::chrono::milliseconds deadline);
  Result<api::FetchProofForChallengeMessage_Reply> RequestProofForChallenge(
      const api::FetchProofForChallengeMessage_Request& request, std::chrono::milliseconds deadline);


 private:
  Dialer dial_;
  std::unique_ptr<api::ServiceClient> client;  // empty until Start succeeds
};

std::shared_ptr<Connect> NewConnect(Dialer dial = DialPlaintext);

// "rpc error: code = Unavailable desc = ..." for a failed call.
Error StatusError(const grpc::Status& status);

}  // namespace kestrane::client
