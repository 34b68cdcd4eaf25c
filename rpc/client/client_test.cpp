/*
 * Tests the Client that answers the prover's compressed-plot requests by sending them to
 * decompression servers. The fixture clears both bridge handlers around each test and fills fixed
 * plot id and challenge bytes. Its Qualities and Proof helpers build one request and pass it
 * through the trampolines cbQualitiesXPair and cbProofForChallenge, as a compressed plot would.
 * Each test starts FakeDecompressor servers before calling Client::Init, because their addresses
 * exist only after Start. It then checks the results written back into the request, the per-server
 * call counts, the requests as sent, and the log lines captured by LogCapture.
 */
#include "rpc/client/client.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include "pkg/log/log.h"
#include "pkg/plots/bridge_flat.h"
#include "testing/grpc/fake_decompressor.h"
#include "testing/log_capture.h"

namespace kestrane::client {
namespace {

using testkit::FakeDecompressor;

// Shared setup for every Client test; log_ captures log output for the whole life of each test.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing both handlers means that a test whose Init fails sees the bridge answer 0 without
    // any call, even if an earlier test installed a handler.
    plots::SetQualityCallback(nullptr);
    plots::SetProofCallback(nullptr);
    for (int i = 0; i < 32; ++i) {
      // Plot id bytes run 0x40 to 0x5f and challenge bytes run 0x80 to 0x9f, so the wire checks
      // can tell the two fields apart.
      plotId_[i] = static_cast<uint8_t>(0x40 + i);
      challenge_[i] = static_cast<uint8_t>(0x80 + i);
    }
  }
  void TearDown() override {
    // Cleared again so that no handler set during a test outlives the Client that test destroys.
    plots::SetQualityCallback(nullptr);
    plots::SetProofCallback(nullptr);
  }

  // Every captured line in order; tests print a line from it when an expectation fails.
  std::vector<std::string> Lines() const { return log_.Lines(); }
  // The lines that carry a message, in order.
  std::vector<std::string> LinesWith(const std::string& text) const { return log_.With(text); }

  // One qualities request through the prover's trampoline, as a compressed plot raises it.
  int32_t Qualities(::GRCompressedQualitiesRequest* out = nullptr, uint32_t level = 3) {
    ::GRCompressedQualitiesRequest r{};
    // plotId and challenge point at the fixture's arrays, so the arrays must outlive the call;
    // concurrent callers share them and only read them.
    r.plotId = plotId_;
    r.challenge = challenge_;
    r.compressionLevel = level;
    // Only the first line point is set; the second stays zero, and the wire test checks that it is
    // still sent.
    r.linePoints[0] = {1, 2};
    int32_t result = cbQualitiesXPair(&r);
    // Copied out after the call so the caller sees x1 and x2 as the handler wrote them back.
    if (out) *out = r;
    return result;
  }

  int32_t Proof(::GRCompressedProofRequest* out = nullptr, uint32_t level = 9) {
    ::GRCompressedProofRequest r{};
    // The values 100 to 131 mark the request, so compressed_proof(31) reads 131 on the wire, and
    // fullProof[0] still reads 100 when no proof is written back.
    for (int i = 0; i < 32; ++i) r.compressedProof[i] = 100 + i;
    r.compressionLevel = level;
    r.plotId = plotId_;
    int32_t result = cbProofForChallenge(&r);
    if (out) *out = r;
    return result;
  }

  testkit::LogCapture log_;
  uint8_t plotId_[32];
  uint8_t challenge_[32];
};

// All three servers answer successfully. Requests of both kinds draw from one counter, so the
// turns go A (qualities), B (proof), C (qualities), A (qualities). That gives A two qualities
// calls, B one proof call and C one qualities call.
TEST_F(ClientTest, RoundRobinOverThreeServersWithOneCounter) {
  FakeDecompressor a("A"), b("B"), c("C");
  for (auto* s : {&a, &b, &c}) {
    ASSERT_TRUE(s->Start());
    s->SetQualitiesReply(1, 20, 10);
    s->SetProofReply(1, 64);
  }
  Client client;
  ASSERT_FALSE(client.Init({a.Address(), b.Address(), c.Address()}));
  // One connect line per address, in list order.
  EXPECT_EQ(LinesWith("Connect to bladebit server").size(), 3u);
  EXPECT_NE(LinesWith("level=info msg=\"Connect to bladebit server " + b.Address() + "\"").size(), 0u)
      << Lines()[1];

  ::GRCompressedQualitiesRequest q{};
  // Counter value 0 selects the first address.
  EXPECT_EQ(Qualities(&q), 1);  // A
  EXPECT_EQ(q.x1, 20u);
  EXPECT_EQ(q.x2, 10u);
  ::GRCompressedProofRequest p{};
  EXPECT_EQ(Proof(&p), 1);  // B
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p.fullProof[i], static_cast<uint64_t>(i + 1));
  EXPECT_EQ(Qualities(), 1);  // C
  EXPECT_EQ(Qualities(), 1);  // A

  // These counts show that the proof call took B's turn, rather than proofs and qualities keeping
  // separate rotations.
  EXPECT_EQ(a.QualitiesCalls(), 2u);
  EXPECT_EQ(a.ProofCalls(), 0u);
  EXPECT_EQ(b.QualitiesCalls(), 0u);
  EXPECT_EQ(b.ProofCalls(), 1u);
  EXPECT_EQ(c.QualitiesCalls(), 1u);
  EXPECT_EQ(c.ProofCalls(), 0u);

  // What went on the wire.
  const auto qr = a.QualitiesRequests().at(0);
  EXPECT_EQ(qr.challenge(), std::string(reinterpret_cast<char*>(challenge_), 32));
  EXPECT_EQ(qr.plot_id(), std::string(reinterpret_cast<char*>(plotId_), 32));
  EXPECT_EQ(qr.compression_level(), 3);
  // Two points go out even though only the first was set.
  ASSERT_EQ(qr.points_size(), 2);  // the zero second line point is still sent
  EXPECT_EQ(qr.points(0).hi(), 1u);
  EXPECT_EQ(qr.points(0).lo(), 2u);
  EXPECT_EQ(qr.points(1).hi(), 0u);
  const auto pr = b.ProofRequests().at(0);
  EXPECT_EQ(pr.compression_level(), 9);
  EXPECT_EQ(pr.plot_id(), std::string(reinterpret_cast<char*>(plotId_), 32));
  ASSERT_EQ(pr.compressed_proof_size(), 32);
  EXPECT_EQ(pr.compressed_proof(31), 131u);
}

// The address list is not deduplicated: the list A, A, B gives the turns A, A, B, so A answers two
// of the three calls.
TEST_F(ClientTest, AddressListedTwiceTakesTwoTurns) {
  FakeDecompressor a("A"), b("B");
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Client client;
  ASSERT_FALSE(client.Init({a.Address(), a.Address(), b.Address()}));
  for (int i = 0; i < 3; ++i) Qualities();
  EXPECT_EQ(a.QualitiesCalls(), 2u);
  EXPECT_EQ(b.QualitiesCalls(), 1u);
}

// The server's result and values come back unchanged: a result of 3 is passed through, a 63-value
// proof fills 63 slots, and a result of -1 writes nothing and logs no error.
TEST_F(ClientTest, ServerResultsPassThrough) {
  FakeDecompressor a("A");
  ASSERT_TRUE(a.Start());
  Client client;
  ASSERT_FALSE(client.Init({a.Address()}));

  a.SetQualitiesReply(3, 10, 20);
  ::GRCompressedQualitiesRequest q{};
  EXPECT_EQ(Qualities(&q), 3);
  EXPECT_EQ(q.x1, 10u);
  EXPECT_EQ(q.x2, 20u);

  a.SetProofReply(1, 63);
  ::GRCompressedProofRequest p{};
  EXPECT_EQ(Proof(&p), 1);
  for (int i = 0; i < 63; ++i) EXPECT_EQ(p.fullProof[i], static_cast<uint64_t>(i + 1));
  // The reply carried 63 values, so slot 63 keeps its zero.
  EXPECT_EQ(p.fullProof[63], 0u);

  a.SetProofReply(-1, 0);
  EXPECT_EQ(Proof(&p), -1);
  EXPECT_EQ(p.fullProof[0], 100u);  // nothing written back
  EXPECT_TRUE(LinesWith("error").empty());
}

// Server A has no ground truth and answers 0 with no error. B returns INTERNAL, and the third
// address was stopped before Init. Each failing turn must give result 0 and exactly one error
// line.
TEST_F(ClientTest, FailingAndDownServersGiveAnErrorLineAndResultZero) {
  FakeDecompressor a("A"), b("B"), down("D");
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(down.Start());
  const std::string downAddress = down.Address();
  down.Stop();
  b.FailWith(grpc::StatusCode::INTERNAL, "broken");

  Client client;
  // Init only dials and does not wait for a connection, so the stopped server is noticed only when
  // its turn comes.
  ASSERT_FALSE(client.Init({a.Address(), b.Address(), downAddress}));  // down does not stop Init
  // Clearing drops the connect lines, so the later "error" checks see only request failures.
  log_.Clear();

  EXPECT_EQ(Qualities(), 0);  // A: no ground truth, result 0 without an error line
  EXPECT_TRUE(LinesWith("error").empty());

  ::GRCompressedQualitiesRequest q{};
  EXPECT_EQ(Qualities(&q), 0);  // B fails
  EXPECT_EQ(q.x1, 0u);
  EXPECT_EQ(q.x2, 0u);
  auto lines = LinesWith("RequestQualitiesXPair error: ");
  ASSERT_EQ(lines.size(), 1u);
  // The error text has the form "rpc error: code = <Name> desc = <server message>", built by
  // StatusError.
  EXPECT_NE(lines[0].find("level=error msg=\"RequestQualitiesXPair error: rpc error: code = Internal desc = broken\""),
            std::string::npos)
      << lines[0];

  ::GRCompressedProofRequest p{};
  // The third turn goes to the stopped server. The call fails with Unavailable and the proof
  // buffer keeps its marker value.
  EXPECT_EQ(Proof(&p), 0);  // the server that is down
  EXPECT_EQ(p.fullProof[0], 100u);
  lines = LinesWith("RequestProofForChallenge error: rpc error: code = Unavailable");
  EXPECT_EQ(lines.size(), 1u);

  a.SetQualitiesReply(1, 5, 4);
  // The fourth call draws counter value 3, and 3 mod 3 = 0 brings the turn back to A, so A's count
  // rises to 2.
  EXPECT_EQ(Qualities(), 1);  // and the rotation goes on at A
  EXPECT_EQ(a.QualitiesCalls(), 2u);
  EXPECT_EQ(b.QualitiesCalls(), 1u);
}

// A 200 ms deadline against a 30 s server delay: both request kinds end with DeadlineExceeded and
// result 0 instead of waiting.
TEST_F(ClientTest, DeadlineEndsAStalledCall) {
  FakeDecompressor slow("S");
  ASSERT_TRUE(slow.Start());
  slow.SetDelay(std::chrono::seconds(30));
  Client client({.deadline = std::chrono::milliseconds(200)});
  ASSERT_FALSE(client.Init({slow.Address()}));
  ::GRCompressedQualitiesRequest q{};
  EXPECT_EQ(Qualities(&q), 0);
  EXPECT_EQ(LinesWith("RequestQualitiesXPair error: rpc error: code = DeadlineExceeded").size(), 1u);
  EXPECT_EQ(Proof(), 0);
  EXPECT_EQ(LinesWith("RequestProofForChallenge error: rpc error: code = DeadlineExceeded").size(), 1u);
  // The server is stopped explicitly because a call may still be pending in its 30 s delay.
  slow.Stop();
}

// The default deadline leaves a slow server time to answer.
TEST_F(ClientTest, DefaultDeadlineWaitsForASlowServer) {
  FakeDecompressor slow("S");
  ASSERT_TRUE(slow.Start());
  slow.SetQualitiesReply(1, 20, 10);
  slow.SetDelay(std::chrono::seconds(1));
  Client client;
  ASSERT_FALSE(client.Init({slow.Address()}));
  ::GRCompressedQualitiesRequest q{};
  EXPECT_EQ(Qualities(&q), 1);
  EXPECT_EQ(q.x1, 20u);
  EXPECT_TRUE(LinesWith("error").empty());
}

// An injected dialer records each address. Init stops at the first dial error: it returns that
// error and logs it once, and it never dials c:1. Because Init did not finish, no handler is
// installed.
TEST_F(ClientTest, DialFailureStopsInit) {
  std::vector<std::string> dialled;
  Client client({.dial = [&](const std::string& address) -> Result<std::shared_ptr<grpc::ChannelInterface>> {
    dialled.push_back(address);
    if (address == "b:1") return std::unexpected(Error::New("dial b:1: bad target"));
    return grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials());
  }});
  Error err = client.Init({"a:1", "b:1", "c:1"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "dial b:1: bad target");
  EXPECT_EQ(dialled, (std::vector<std::string>{"a:1", "b:1"}));
  const auto connected = LinesWith("Connect to bladebit server");
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_NE(connected[0].find("a:1"), std::string::npos);
  const auto failed = LinesWith("connect server fail: ");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("level=error msg=\"connect server fail: dial b:1: bad target\""), std::string::npos);
  // No handler was installed: the bridge answers 0 without a call.
  EXPECT_EQ(Qualities(), 0);
  EXPECT_TRUE(LinesWith("RequestQualitiesXPair").empty());
}

// An empty address is rejected before the dialer is called, so only a:1 appears in dialled, and
// Init stops there as it does for any dial error.
TEST_F(ClientTest, EmptyAddressFailsLikeAnUndiallableOne) {
  std::vector<std::string> dialled;
  Client client({.dial = [&](const std::string& address) -> Result<std::shared_ptr<grpc::ChannelInterface>> {
    dialled.push_back(address);
    return grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials());
  }});
  Error err = client.Init({"a:1", "", "c:1"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "dial: empty address");
  EXPECT_EQ(dialled, (std::vector<std::string>{"a:1"}));
  EXPECT_EQ(LinesWith("level=error msg=\"connect server fail: dial: empty address\"").size(), 1u);
  EXPECT_EQ(Qualities(), 0);
}

// StatusError quotes at most 512 bytes of the server's message and marks a cut with "...". A 16
// MiB message shrinks to 512 bytes. A message of 511 bytes plus a 2-byte UTF-8 character (513
// bytes) is cut at 511, not 512, so the character is not split.
TEST(StatusErrorText, QuotesAtMost512BytesOfTheServersMessage) {
  struct Case {
    std::string message, desc;
  } cases[] = {
      {"broken", "broken"},
      {std::string(512, 'm'), std::string(512, 'm')},
      {std::string(16 << 20, 'm'), std::string(512, 'm') + "..."},
      {std::string(511, 'm') + "\xc3\xa9", std::string(511, 'm') + "..."},
  };
  for (const Case& c : cases) {
    Error err = StatusError(grpc::Status(grpc::StatusCode::INTERNAL, c.message));
    EXPECT_EQ(err.Text(), "rpc error: code = Internal desc = " + c.desc);
  }
}

// An empty list returns ErrServerEmpty with lowercase text. The first log line is an error line
// with the capitalised message, and both trampolines answer 0 because no handler exists.
TEST_F(ClientTest, EmptyServerList) {
  Client client;
  Error err = client.Init({});
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, ErrServerEmpty()));
  EXPECT_EQ(err.Text(), "bladebit server is empty");
  ASSERT_EQ(LinesWith("Bladebit server is empty").size(), 1u);
  EXPECT_NE(Lines()[0].find("level=error"), std::string::npos);
  EXPECT_EQ(Qualities(), 0);
  EXPECT_EQ(Proof(), 0);
}

// Six threads send five requests each, 30 in all; even-numbered threads send qualities and
// odd-numbered threads send proofs. The even 10/10/10 split across three servers holds only if no
// two concurrent requests read the same counter value.
TEST_F(ClientTest, ConcurrentRequestsShareTheRotation) {
  FakeDecompressor a("A"), b("B"), c("C");
  for (auto* s : {&a, &b, &c}) {
    ASSERT_TRUE(s->Start());
    s->SetQualitiesReply(1, 2, 1);
    s->SetProofReply(1, 64);
  }
  Client client;
  ASSERT_FALSE(client.Init({a.Address(), b.Address(), c.Address()}));
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) ok += (t % 2 ? Proof() : Qualities()) == 1;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 30);
  // Every request drew its own counter value, so the servers took equal turns.
  for (auto* s : {&a, &b, &c}) EXPECT_EQ(s->QualitiesCalls() + s->ProofCalls(), 10u) << s->Tag();
}

TEST_F(ClientTest, GrpcDiagnosticsBecomeDebugLines) {
  // Only constructing the Client is needed for gRPC's own log output to reach the project logger.
  Client client;  // routes gRPC's log output
  gpr_log(GPR_ERROR, "%s", "from grpc 100%");
  // gRPC's error-level messages are logged at debug level, so they stay hidden at the default info
  // level. The "%" checks that the text comes through unchanged.
  EXPECT_TRUE(LinesWith("from grpc").empty());  // info level: not shown
  logging::SetLevel(logging::Level::Debug);
  gpr_log(GPR_ERROR, "%s", "from grpc 100%");
  const auto lines = LinesWith("from grpc 100%");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=debug"), std::string::npos);
}

}  // namespace
}  // namespace kestrane::client
