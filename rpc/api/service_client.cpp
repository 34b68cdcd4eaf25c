/*
 * Implements the abstract service client over a shared gRPC channel, holding one RpcMethod per
 * remote method built once from its fixed path. Each call runs gRPC's blocking unary call into a
 * local reply and swaps that reply into the caller's only when the status is OK. NewServiceClient
 * is the only maker shown, and it returns the stub behind the abstract interface.
 */
#include "rpc/api/service_client.h"

#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>

namespace kestrane::api {
namespace {

class serviceClient final : public ServiceClient {
 public:
  // Member order matters here: cc_ is declared before both methods, so it is already set when they
  // are built from it.
  explicit serviceClient(std::shared_ptr<grpc::ChannelInterface> cc)
      : cc_(std::move(cc)),
        qualities_(kFetchQualitiesXPairPath, grpc::internal::RpcMethod::NORMAL_RPC, cc_),
        proof_(kFetchProofForChallengePath, grpc::internal::RpcMethod::NORMAL_RPC, cc_) {}

  grpc::Status FetchQualitiesXPair(grpc::ClientContext* context,
                                   const FetchQualitiesXPairMessage_Request& request,
                                   FetchQualitiesXPairMessage_Reply* reply) override {
    // The response is received into a local message, so a failed call cannot leave partial data in
    // *reply.
    FetchQualitiesXPairMessage_Reply out;
    // Request and reply are serialised through MessageLite, the base class of the generated
    // messages.
    grpc::Status status =
        grpc::internal::BlockingUnaryCall<FetchQualitiesXPairMessage_Request,
                                          FetchQualitiesXPairMessage_Reply,
                                          google::protobuf::MessageLite,
                                          google::protobuf::MessageLite>(
            cc_.get(), qualities_, context, request, &out);
    // The received reply is swapped in only on OK. On any error, *reply keeps whatever the caller
    // put there.
    if (status.ok()) reply->Swap(&out);
    return status;
  }

  grpc::Status FetchProofForChallenge(grpc::ClientContext* context,
                                      const FetchProofForChallengeMessage_Request& request,
                                      FetchProofForChallengeMessage_Reply* reply) override {
    FetchProofForChallengeMessage_Reply out;
    grpc::Status status =
        grpc::internal::BlockingUnaryCall<FetchProofForChallengeMessage_Request,
                                          FetchProofForChallengeMessage_Reply,
                                          google::protobuf::MessageLite,
                                          google::protobuf::MessageLite>(
            cc_.get(), proof_, context, request, &out);
    if (status.ok()) reply->Swap(&out);
    return status;
  }

 private:
  std::shared_ptr<grpc::ChannelInterface> cc_;
  // Each method is built once per stub and reused by every call, so its path is not rebuilt for
  // each request.
  const grpc::internal::RpcMethod qualities_;
  const grpc::internal::RpcMethod proof_;
};

}  // namespace

// The channel is co-owned by every stub made from it and by any other holder.
std::unique_ptr<ServiceClient> NewServiceClient(std::shared_ptr<grpc::ChannelInterface> cc) {
  return std::make_unique<serviceClient>(std::move(cc));
}

}  // namespace kestrane::api
