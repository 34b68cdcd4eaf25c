/*
 * Runs the decompression client. Init dials each server address into a Connect, then registers two
 * plot-bridge callbacks that turn compressed qualities and proof requests into RPCs. Each request
 * picks a server round-robin from one atomic counter, so both kinds of request share the same
 * rotation. The callbacks translate between bridge structs and api messages, and after logging
 * they report any failed call to the bridge as result 0. Building the first Client redirects
 * gRPC's own log output, once per process, to the debug level.
 */
#include "rpc/client/client.h"

#include <mutex>
#include <string_view>
#include <utility>

#include <grpc/support/log.h>

#include "pkg/log/log.h"

namespace kestrane::client {
namespace {

// gRPC's own diagnostics become debug lines of the project's log.
void grpcLog(gpr_log_func_args* args) {
  // A null argument or null message is skipped, so the log writer is never handed a null string.
  if (args == nullptr || args->message == nullptr) return;
  // Checking the level first means no gRPC diagnostic reaches the writer while debug output is
  // off.
  if (logging::Enabled(logging::Level::Debug)) logging::Write(logging::Level::Debug, args->message);
}

void routeGrpcLogs() {
  static std::once_flag once;
  // call_once installs the hook a single time however many clients are built, and concurrent
  // constructors wait until it is in place.
  std::call_once(once, [] { gpr_set_log_function(grpcLog); });
}

}  // namespace

const Error& ErrServerEmpty() {
  // The error is allocated once and never freed, so the returned reference stays valid even during
  // static destruction.
  static const Error& err = *new Error(Error::New("bladebit server is empty"));
  return err;
}

Client& defaultClient() {
  // The client is never destroyed, so the this pointer captured by the bridge callbacks stays
  // valid through process exit.
  static Client& client = *new Client;
  return client;
}

Client::Client(ClientOptions options) : options_(std::move(options)) { routeGrpcLogs(); }

Error Client::Init(const std::vector<std::string>& servers) {
  // An empty list fails before any callback is set, which leaves the bridge handlers as they were.
  if (servers.empty()) {
    logging::LogError("Bladebit server is empty");
    return ErrServerEmpty();
  }
  for (const std::string& address : servers) {
    std::shared_ptr<Connect> conn = NewConnect(options_.dial);
    // The first address that fails ends Init with its error. Connections made before it stay in
    // clients, but the callbacks are not installed.
    if (Error err = conn->Start(address)) return err;
    clients.push_back(std::move(conn));
    logging::LogInfo("Connect to bladebit server %v", address);
  }
  // Both lambdas capture this, so the client must outlive every use of the callbacks; the
  // never-freed instance from defaultClient meets that.
  plots::SetQualityCallback([this](plots::GRCompressedQualitiesRequest& r) { return qualitiesHandler(r); });
  plots::SetProofCallback([this](plots::GRCompressedProofRequest& r) { return proofHandler(r); });
  return Error();
}

std::shared_ptr<Connect> Client::getClient() {
  // Unsigned wrap-around keeps the rotation going after 2^32 requests.
  const uint32_t old = index.fetch_add(1);
  // With no connections, the counter still advances and nullptr is returned, which both request
  // methods turn into ErrServerEmpty.
  if (clients.empty()) return nullptr;
  // With 3 servers, counter values 0, 1, 2 and 3 pick servers 0, 1, 2 and then 0 again.
  return clients[old % clients.size()];
}

Result<api::FetchQualitiesXPairMessage_Reply> Client::RequestQualitiesXPair(
    const api::FetchQualitiesXPairMessage_Request& request) {
  std::shared_ptr<Connect> conn = getClient();
  if (!conn) return std::unexpected(ErrServerEmpty());
  // Every call carries the deadline from the options, which is 150 seconds unless set otherwise.
  return conn->RequestQualitiesXPair(request, options_.deadline);
}

Result<api::FetchProofForChallengeMessage_Reply> Client::RequestProofForChallenge(
    const api::FetchProofForChallengeMessage_Request& request) {
  std::shared_ptr<Connect> conn = getClient();
  if (!conn) return std::unexpected(ErrServerEmpty());
  return conn->RequestProofForChallenge(request, options_.deadline);
}

int32_t Client::qualitiesHandler(plots::GRCompressedQualitiesRequest& request) {
  api::FetchQualitiesXPairMessage_Request req;
  req.set_challenge(std::string(request.Challenge.begin(), request.Challenge.end()));
  req.set_plot_id(std::string(request.PlotId.begin(), request.PlotId.end()));
  req.set_compression_level(request.CompressionLevel);
  // Always two entries: a zero line point still goes out as an (empty) entry.
  for (const plots::LinePoint& lp : request.LinePoints) {
    auto* point = req.add_points();
    point->set_hi(lp.Hi);
    point->set_lo(lp.Lo);
  }
  auto reply = RequestQualitiesXPair(req);
  if (!reply) {
    // A failed call is logged and reported as 0, and X1 and X2 are left unchanged.
    logging::LogError("RequestQualitiesXPair error: %v", reply.error());
    return 0;
  }
  request.X1 = reply->x1();
  request.X2 = reply->x2();
  // The server's result code is passed through unchanged, whatever its value.
  return reply->result();
}

int32_t Client::proofHandler(plots::GRCompressedProofRequest& request) {
  api::FetchProofForChallengeMessage_Request req;
  req.set_plot_id(std::string(request.PlotId.begin(), request.PlotId.end()));
  req.set_compression_level(request.CompressionLevel);
  for (uint64_t v : request.CompressedProof) req.add_compressed_proof(v);
  auto reply = RequestProofForChallenge(req);
  if (!reply) {
    logging::LogError("RequestProofForChallenge error: %v", reply.error());
    return 0;
  }
  // The server's full proof replaces anything FullProof held before.
  request.FullProof.assign(reply->full_proof().begin(), reply->full_proof().end());
  return reply->result();
}

}  // namespace kestrane::client
