/*
 * Wraps one decompression server. Start turns the address into a channel through the injected
 * Dialer, logging and returning any failure, and builds the service stub. Each request method
 * makes one unary call with a fresh ClientContext whose deadline is measured from that call's
 * start. A failed gRPC status becomes an Error through StatusError. Start must succeed before any
 * request; until then, requests return a "not dialled" error.
 */
#include "rpc/client/connect.h"

#include <utility>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "pkg/log/log.h"

namespace kestrane::client {
namespace {

// Maps each status code to the CamelCase name used in error text, so CANCELLED becomes "Canceled".
// Codes outside the list give null.
const char* CodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return "OK";
    case grpc::StatusCode::CANCELLED: return "Canceled";
    case grpc::StatusCode::UNKNOWN: return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT: return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND: return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS: return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED: return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION: return "FailedPrecondition";
    case grpc::StatusCode::ABORTED: return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE: return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED: return "Unimplemented";
    case grpc::StatusCode::INTERNAL: return "Internal";
    case grpc::StatusCode::UNAVAILABLE: return "Unavailable";
    case grpc::StatusCode::DATA_LOSS: return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED: return "Unauthenticated";
    default: return nullptr;
  }
}

// The deadline is absolute, set from the moment of the call: with 200 ms, the call may run until
// now plus 200 ms.
void SetDeadline(grpc::ClientContext& context, std::chrono::milliseconds deadline) {
  // wait_for_ready stays off: a server that is down fails the call at once.
  context.set_deadline(std::chrono::system_clock::now() + deadline);
}

}  // namespace

Error StatusError(const grpc::Status& status) {
  const char* name = CodeName(status.error_code());
  // An unlisted code such as 99 is written as "Code(99)".
  std::string code = name ? std::string(name) : "Code(" + std::to_string(static_cast<int>(status.error_code())) + ")";
  // The description is the server's own text: quoted in part only.
  return Errorf("rpc error: code = %s desc = %s", code, logging::PeerText(status.error_message()));
}

Result<std::shared_ptr<grpc::ChannelInterface>> DialPlaintext(const std::string& address) {
  std::shared_ptr<grpc::Channel> channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
  // A null channel is reported as an error naming the address.
  if (!channel) return std::unexpected(Errorf("dial %s: cannot create channel", address));
  return channel;
}

std::shared_ptr<Connect> NewConnect(Dialer dial) { return std::make_shared<Connect>(std::move(dial)); }

// On failure the stub stays empty, so later requests report "not dialled". The error is both
// logged and returned to Init.
Error Connect::Start(const std::string& address) {
  // gRPC would take an empty target and fail only on the first request.
  auto channel = address.empty() ? Result<std::shared_ptr<grpc::ChannelInterface>>(
                                       std::unexpected(Error::New("dial: empty address")))
                                 : dial_(address);
  if (!channel) {
    logging::LogError("connect server fail: %s", channel.error().Text());
    return channel.error();
  }
  // Any stub from an earlier Start is replaced.
  client = api::NewServiceClient(std::move(*channel));
  return Error();
}

Result<api::FetchQualitiesXPairMessage_Reply> Connect::RequestQualitiesXPair(
    const api::FetchQualitiesXPairMessage_Request& request, std::chrono::milliseconds deadline) {
  if (!client) return std::unexpected(Error::New("decompression server not dialled"));
  // A fresh context is needed for each call, since a gRPC ClientContext must not be reused.
  grpc::ClientContext context;
  SetDeadline(context, deadline);
  api::FetchQualitiesXPairMessage_Reply reply;
  grpc::Status status = client->FetchQualitiesXPair(&context, request, &reply);
  if (!status.ok()) return std::unexpected(StatusError(status));
  return reply;
}

Result<api::FetchProofForChallengeMessage_Reply> Connect::RequestProofForChallenge(
    const api::FetchProofForChallengeMessage_Request& request, std::chrono::milliseconds deadline) {
  if (!client) return std::unexpected(Error::New("decompression server not dialled"));
  grpc::ClientContext context;
  SetDeadline(context, deadline);
  api::FetchProofForChallengeMessage_Reply reply;
  grpc::Status status = client->FetchProofForChallenge(&context, request, &reply);
  if (!status.ok()) return std::unexpected(StatusError(status));
  return reply;
}

}  // namespace kestrane::client
