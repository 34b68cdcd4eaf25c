// Client stub of the decompression service: its two unary methods over one
// channel. Written by hand over gRPC's blocking unary call; the messages come
// from api.proto.
#pragma once

#include <memory>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "api/api.pb.h"

namespace kestrane::api {

using FetchQualitiesXPairMessage = ::service::FetchQualitiesXPairMessage;
using FetchQualitiesXPairMessage_GRLinePoint = ::service::FetchQualitiesXPairMessage_GRLinePoint;
using FetchQualitiesXPairMessage_Request = ::service::FetchQualitiesXPairMessage_Request;
using FetchQualitiesXPairMessage_Reply = ::service::FetchQualitiesXPairMessage_Reply;
using FetchProofForChallengeMessage = ::service::FetchProofForChallengeMessage;
using FetchProofForChallengeMessage_Request = ::service::FetchProofForChallengeMessage_Request;
using FetchProofForChallengeMessage_Reply = ::service::FetchProofForChallengeMessage_Reply;

inline constexpr char kFetchQualitiesXPairPath[] = "/service.Service/FetchQualitiesXPair";
inline constexpr char kFetchProofForChallengePath[] = "/service.Service/FetchProofForChallenge";

class ServiceClient {
 public:
  virtual ~ServiceClient() = default;
  // Each fills *reply only when the returned status is OK.
  virtual grpc::Status FetchQualitiesXPair(grpc::ClientContext* context,
                                           const FetchQualitiesXPairMessage_Request& request,
                                           FetchQualitiesXPairMessage_Reply* reply) = 0;
  virtual grpc::Status FetchProofForChallenge(grpc::ClientContext* context,
                                              const FetchProofForChallengeMessage_Request& request,
                                              FetchProofForChallengeMessage_Reply* reply) = 0;
};

// A stub over one channel (the channel is shared, so several stubs may use it).
std::unique_ptr<ServiceClient> NewServiceClient(std::shared_ptr<grpc::ChannelInterface> cc);

}  // namespace kestrane::api
