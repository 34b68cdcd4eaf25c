/*
 * Parses and writes the ground-truth text format and runs a gRPC server whose two hand-registered
 * methods answer from it. Each call is logged under the mutex, then Stall waits out the configured
 * delay and yields any forced failure, and only then does a fixed override reply, when set, win
 * over a lookup in the ground truth. The knobs, logs and ground truth are shared between test code
 * and server threads under mu_, which is never held while a call sleeps. Start must run before
 * calls arrive; Stop, also run by the destructor, ends them.
 */
#include "testing/grpc/fake_decompressor.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/support/method_handler.h>

#include "pkg/hex/hex.h"

namespace kestrane::testkit {
namespace {

using QReq = api::FetchQualitiesXPairMessage_Request;
using QReply = api::FetchQualitiesXPairMessage_Reply;
using PReq = api::FetchProofForChallengeMessage_Request;
using PReply = api::FetchProofForChallengeMessage_Reply;

// Accepts only a whole string of decimal digits: from_chars takes no sign for unsigned types, the
// end check refuses trailing text, and values past 64 bits come back as an error.
bool ParseU64(const std::string& s, uint64_t* out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out, 10);
  return ec == std::errc() && p == s.data() + s.size();
}

// Levels run from 0 to 255; 300 parses as a number but is refused.
bool ParseLevel(const std::string& s, int32_t* out) {
  uint64_t v = 0;
  if (!ParseU64(s, &v) || v > 255) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Needs 64 hex digits, i.e. 32 bytes, kept raw in the string; a 62-digit id decodes to 31 bytes
// and fails.
bool ParsePlotId(const std::string& s, std::string* out) {
  const auto bytes = hex::Decode(s);
  if (!bytes || bytes->size() != 32) return false;
  out->assign(bytes->begin(), bytes->end());
  return true;
}

std::string Hex(const std::string& bytes) {
  return hex::Encode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace

// Line numbers count every line, skipped ones included, so an error points at the line in the
// text; the first bad line ends the parse and records read before it are dropped.
std::optional<GroundTruth> ParseGroundTruth(const std::string& text, std::string* error) {
  GroundTruth truth;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    std::vector<std::string> f;
    for (std::string w; words >> w;) f.push_back(w);
    // Words come from whitespace splitting, so f[0] is never empty and a leading '#' on the first
    // word marks a comment.
    if (f.empty() || f[0][0] == '#') continue;
    if (f[0] == "qualities") {
      if (f.size() != 9) return fail("qualities record needs 8 fields");
      QualitiesTruth q;
      uint64_t* nums[] = {&q.hi0, &q.lo0, &q.hi1, &q.lo1, &q.xa, &q.xb};
      if (!ParsePlotId(f[1], &q.plotId)) return fail("bad plot id");
      if (!ParseLevel(f[2], &q.level)) return fail("bad level");
      for (size_t i = 0; i < 6; ++i) {
        if (!ParseU64(f[3 + i], nums[i])) return fail("bad number");
      }
      truth.qualities.push_back(std::move(q));
    } else if (f[0] == "proof") {
      // The keyword, id and level plus 32 compressed and 64 full values make 99 words.
      if (f.size() != 3 + 32 + 64) return fail("proof record needs 98 fields");
      ProofTruth p;
      if (!ParsePlotId(f[1], &p.plotId)) return fail("bad plot id");
      if (!ParseLevel(f[2], &p.level)) return fail("bad level");
      // Words 3 to 34 fill the compressed list and 35 to 98 the full list.
      for (size_t i = 3; i < f.size(); ++i) {
        uint64_t v = 0;
        if (!ParseU64(f[i], &v)) return fail("bad number");
        (i < 35 ? p.compressed : p.full).push_back(v);
      }
      truth.proofs.push_back(std::move(p));
    } else {
      return fail("unknown record " + f[0]);
    }
  }
  return truth;
}

// Writes every qualities record, then every proof record; list sizes are not checked, so a proof
// without exactly 32 and 64 values yields a line the parser refuses.
std::string FormatGroundTruth(const GroundTruth& truth) {
  std::ostringstream out;
  for (const auto& q : truth.qualities) {
    out << "qualities " << Hex(q.plotId) << ' ' << q.level << ' ' << q.hi0 << ' ' << q.lo0 << ' ' << q.hi1
        << ' ' << q.lo1 << ' ' << q.xa << ' ' << q.xb << '\n';
  }
  for (const auto& p : truth.proofs) {
    out << "proof " << Hex(p.plotId) << ' ' << p.level;
    for (uint64_t v : p.compressed) out << ' ' << v;
    for (uint64_t v : p.full) out << ' ' << v;
    out << '\n';
  }
  return out.str();
}

// Both method paths registered by hand, as the generated service code would.
class FakeDecompressor::Service : public grpc::Service {
 public:
  // Each handler wraps a lambda that forwards to the owner's private method, so server threads run
  // Qualities and Proof on this FakeDecompressor, which must outlive the service.
  explicit Service(FakeDecompressor* owner) {
    AddMethod(new grpc::internal::RpcServiceMethod(
        api::kFetchQualitiesXPairPath, grpc::internal::RpcMethod::NORMAL_RPC,
        new grpc::internal::RpcMethodHandler<FakeDecompressor, QReq, QReply, google::protobuf::MessageLite,
                                             google::protobuf::MessageLite>(
            [](FakeDecompressor* self, grpc::ServerContext* ctx, const QReq* req, QReply* reply) {
              return self->Qualities(ctx, req, reply);
            },
            owner)));
    AddMethod(new grpc::internal::RpcServiceMethod(
        api::kFetchProofForChallengePath, grpc::internal::RpcMethod::NORMAL_RPC,
        new grpc::internal::RpcMethodHandler<FakeDecompressor, PReq, PReply, google::protobuf::MessageLite,
                                             google::protobuf::MessageLite>(
            [](FakeDecompressor* self, grpc::ServerContext* ctx, const PReq* req, PReply* reply) {
              return self->Proof(ctx, req, reply);
            },
            owner)));
  }
};

FakeDecompressor::FakeDecompressor(std::string tag) : tag_(std::move(tag)) {}

FakeDecompressor::~FakeDecompressor() { Stop(); }

// A second Start while running keeps the existing server and port. Port 0 lets gRPC pick a free
// port and report it through bound; bound stays 0 when no port could be taken, and the server is
// then discarded.
bool FakeDecompressor::Start(int port) {
  if (server_) return true;
  service_ = std::make_unique<Service>(this);
  grpc::ServerBuilder builder;
  int bound = 0;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::InsecureServerCredentials(), &bound);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_ || bound == 0) {
    server_.reset();
    return false;
  }
  // Set only on success and left as is by Stop, so Address still names the port afterwards.
  port_ = bound;
  return true;
}

void FakeDecompressor::Stop() {
  if (!server_) return;
  // Stalled calls see themselves cancelled once the grace period is over.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
  // Wait returns only once every handler has finished, so the reset below never destroys a server
  // still running calls.
  server_->Wait();
  server_.reset();
}

std::string FakeDecompressor::Address() const { return "127.0.0.1:" + std::to_string(port_); }

// On any failure the current ground truth stays as it was; parse errors arrive in *error with
// their line number.
bool FakeDecompressor::LoadGroundTruth(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  auto truth = ParseGroundTruth(buf.str(), error);
  if (!truth) return false;
  SetGroundTruth(std::move(*truth));
  return true;
}

void FakeDecompressor::SetGroundTruth(GroundTruth truth) {
  std::lock_guard lock(mu_);
  truth_ = std::move(truth);
}

void FakeDecompressor::SetQualitiesReply(int32_t result, uint64_t x1, uint64_t x2) {
  QReply r;
  r.set_result(result);
  r.set_x1(x1);
  r.set_x2(x2);
  std::lock_guard lock(mu_);
  qualitiesReply_ = std::move(r);
}

// E.g. count 3 gives the full proof 1, 2, 3; count 0 gives a reply with no values.
void FakeDecompressor::SetProofReply(int32_t result, size_t count) {
  PReply r;
  r.set_result(result);
  for (size_t i = 0; i < count; ++i) r.add_full_proof(i + 1);
  std::lock_guard lock(mu_);
  proofReply_ = std::move(r);
}

void FakeDecompressor::FailWith(grpc::StatusCode code, std::string message) {
  std::lock_guard lock(mu_);
  failure_ = grpc::Status(code, std::move(message));
}

void FakeDecompressor::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  delay_ = delay;
}

// Leaves the ground truth and the request logs untouched.
void FakeDecompressor::ClearOverrides() {
  std::lock_guard lock(mu_);
  qualitiesReply_.reset();
  proofReply_.reset();
  failure_.reset();
  delay_ = std::chrono::milliseconds(0);
}

uint64_t FakeDecompressor::QualitiesCalls() const {
  std::lock_guard lock(mu_);
  return qualitiesLog_.size();
}

uint64_t FakeDecompressor::ProofCalls() const {
  std::lock_guard lock(mu_);
  return proofLog_.size();
}

std::vector<api::FetchQualitiesXPairMessage_Request> FakeDecompressor::QualitiesRequests() const {
  std::lock_guard lock(mu_);
  return qualitiesLog_;
}

std::vector<api::FetchProofForChallengeMessage_Request> FakeDecompressor::ProofRequests() const {
  std::lock_guard lock(mu_);
  return proofLog_;
}

// Polls the cancel flag every 5 ms, so a cancelled call ends within about one poll; with no delay
// the loop is skipped. Returns nullopt when the call should go on, otherwise the status to end it
// with.
std::optional<grpc::Status> FakeDecompressor::Stall(grpc::ServerContext* context) {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mu_);
    delay = delay_;
  }
  const auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until) {
    if (context->IsCancelled()) return grpc::Status(grpc::StatusCode::CANCELLED, "cancelled");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(mu_);
  return failure_;
}

grpc::Status FakeDecompressor::Qualities(grpc::ServerContext* context, const QReq* req, QReply* reply) {
  {
    std::lock_guard lock(mu_);
    // Logged before the stall, so calls that later fail or are cancelled still count.
    qualitiesLog_.push_back(*req);
  }
  if (auto failed = Stall(context)) return *failed;
  std::lock_guard lock(mu_);
  // A forced failure has already returned from Stall, so it beats this override, which in turn
  // beats the ground truth.
  if (qualitiesReply_) {
    *reply = *qualitiesReply_;
    return grpc::Status::OK;
  }
  // Missing points read as 0 0, which matches records for levels that use one line point.
  auto point = [&](int i, uint64_t* hi, uint64_t* lo) {
    *hi = i < req->points_size() ? req->points(i).hi() : 0;
    *lo = i < req->points_size() ? req->points(i).lo() : 0;
  };
  uint64_t hi0, lo0, hi1, lo1;
  point(0, &hi0, &lo0);
  point(1, &hi1, &lo1);
  // The first record matching id, level and both points wins; e.g. xa 7 and xb 900 give x1 900 and
  // x2 7.
  for (const auto& q : truth_.qualities) {
    if (q.plotId == req->plot_id() && q.level == req->compression_level() && q.hi0 == hi0 && q.lo0 == lo0 &&
        q.hi1 == hi1 && q.lo1 == lo1) {
      reply->set_x1(std::max(q.xa, q.xb));
      reply->set_x2(std::min(q.xa, q.xb));
      reply->set_result(1);
      return grpc::Status::OK;
    }
  }
  // A miss is still an OK status, carrying result 0 and no x values.
  reply->set_result(0);
  return grpc::Status::OK;
}

grpc::Status FakeDecompressor::Proof(grpc::ServerContext* context, const PReq* req, PReply* reply) {
  {
    std::lock_guard lock(mu_);
    proofLog_.push_back(*req);
  }
  if (auto failed = Stall(context)) return *failed;
  std::lock_guard lock(mu_);
  if (proofReply_) {
    *reply = *proofReply_;
    return grpc::Status::OK;
  }
  const std::vector<uint64_t> compressed(req->compressed_proof().begin(), req->compressed_proof().end());
  for (const auto& p : truth_.proofs) {
    // The compressed values must match in count and order.
    if (p.plotId == req->plot_id() && p.level == req->compression_level() && p.compressed == compressed) {
      for (uint64_t v : p.full) reply->add_full_proof(v);
      reply->set_result(1);
      return grpc::Status::OK;
    }
  }
  reply->set_result(0);
  return grpc::Status::OK;
}

}  // namespace kestrane::testkit
