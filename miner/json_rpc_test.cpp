#include "miner/json_rpc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/log/log.h"
#include "testing/fake_node.h"
#include "testing/log_capture.h"

namespace kestrane::miner {
namespace {

using namespace std::chrono_literals;
using testkit::BodyEncoding;
using testkit::FakeNode;
using testkit::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kChallenge = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class JsonRpcTest : public ::testing::Test {
 protected:
  JsonRpcTest() {
    cfg_.Rpc.Url = node_.Url();
    node_.SetMiningInfoField("challenge", kChallenge);
  }

  entity::SubmitProof Proof() {
    entity::SubmitProof p;
    p.QualityString = std::string(64, 'a');
    p.PlotSize = 32;
    p.PlotId = std::string(64, 'b');
    p.PoolPublicKey = std::string(96, 'c');
    p.FarmerPublicKey = std::string(96, 'd');
    p.FarmerPrivateKey = "5EC2E7F00D5EC2E7F00D5EC2E7F00D5EC2E7F00D5EC2E7F00D5EC2E7F00DAAAA";
    p.SecurityKey = "10ca15ec2e710ca15ec2e710ca15ec2e710ca15ec2e710ca15ec2e710cabbbbb";
    p.ResponseNumber = 2;
    p.ProofXs = std::string(512, 'e');
    p.Challenge = kChallenge;
    p.RequiredIters = 12345;
    p.Height = 77;
    p.ScanIterations = 3;
    return p;
  }

  FakeNode node_;
  config::Config cfg_;
};

TEST_F(JsonRpcTest, IdsCountUpAcrossBothMethods) {
  JsonRpc rpc(cfg_);
  ASSERT_TRUE(rpc.GetMiningInfo().has_value());
  rpc.Submit(Proof());
  ASSERT_TRUE(rpc.GetMiningInfo().has_value());
  auto reqs = node_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(nlohmann::json::parse(reqs[i].body)["id"], i + 1);
  }
  EXPECT_EQ(reqs[1].rpcMethod, "pos_submitProof");
}

TEST_F(JsonRpcTest, IdWrapsAroundAfterTheLargestSigned32BitValue) {
  JsonRpc rpc(cfg_, {.limits = {}, .lastId = 2147483646});
  rpc.GetMiningInfo();
  rpc.GetMiningInfo();
  rpc.GetMiningInfo();
  auto reqs = node_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_THAT(reqs[0].body, StartsWith(R"({"id":2147483647,)"));
  EXPECT_THAT(reqs[1].body, StartsWith(R"({"id":-2147483648,)"));
  EXPECT_THAT(reqs[2].body, StartsWith(R"({"id":-2147483647,)"));
}

TEST_F(JsonRpcTest, RequestBodiesAndHeadersAreExact) {
  cfg_.Rpc.Token = "Bearer t0k";
  JsonRpc rpc(cfg_);
  ASSERT_TRUE(rpc.GetMiningInfo().has_value());
  entity::SubmitProof proof = Proof();
  rpc.Submit(proof);
  auto reqs = node_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"id":1,"jsonrpc":"2.0","method":"pos_getMiningInfo","params":[]})");
  EXPECT_EQ(reqs[1].body,
            R"({"id":2,"jsonrpc":"2.0","method":"pos_submitProof","params":)" + proof.ToString() + "}");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.httpMethod, "POST");
    EXPECT_EQ(r.Header("Accept-Encoding"), "gzip, deflate, br");
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.Header("Authorization"), "Bearer t0k");
    EXPECT_EQ(r.Header("Expect"), std::nullopt);
  }
}

TEST_F(JsonRpcTest, AuthorizationHeaderIsAlwaysSent) {
  struct Case {
    std::string user, password, token, wantLine;
  };
  const std::vector<Case> cases = {
      {"", "", "", "Authorization: "},
      {"user", "pass", "", "Authorization: Basic dXNlcjpwYXNz"},
      {"", "pass", "", "Authorization: Basic OnBhc3M="},
      {"user", "pass", "tok", "Authorization: tok"},
      {"", "", "   ", "Authorization: "},
      {"user", "pass", " \t ", "Authorization: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wantLine);
    FakeNode node({.port = 0, .keepRawHeads = true});  // the parsed headers lose an empty value
    config::Config cfg;
    cfg.Rpc = {node.Url(), c.user, c.password, c.token};
    JsonRpc rpc(cfg);
    EXPECT_TRUE(rpc.GetMiningInfo().has_value());
    const auto heads = node.RawHeads();
    ASSERT_EQ(heads.size(), 1u);
    std::vector<std::string> auth;
    for (std::string line : heads[0]) {
      if (line.rfind("Authorization:", 0) == 0) {
        // An empty value may be sent with or without the blank after the colon.
        if (line == "Authorization:") line += " ";
        auth.push_back(line);
      }
    }
    EXPECT_EQ(auth, std::vector<std::string>{c.wantLine});
  }
}

TEST_F(JsonRpcTest, HeaderValueWithLineBreakIsRefusedAndNothingIsSent) {
  cfg_.Rpc.Token = "tok\r\nX-Injected: 1";
  JsonRpc rpc(cfg_);
  auto info = rpc.GetMiningInfo();
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().Text(), "invalid Authorization header value");
  EXPECT_TRUE(node_.Requests().empty());
}

struct ReplyCase {
  const char* name;
  Reply reply;
  std::string wantText;         // exact error text, or empty for success
  std::string wantPrefix = "";  // or: the error text starts with this
};

TEST_F(JsonRpcTest, ReplyHandling) {
  const std::string okResult = R"("result":{"challenge":")" + kChallenge + R"(","height":9})";
  Reply closedAfter401 = Reply::CloseMidBody();
  closedAfter401.status = 401;
  Reply gzipClaimOnPlainBody;
  gzipClaimOnPlainBody.contentEncoding = "gzip";
  const std::vector<ReplyCase> cases = {
      {"401", Reply::Status(401, "nope"), "rpc error: code = Unauthenticated desc = unauthenticated"},
      {"401 body cut off", closedAfter401, "rpc error: code = Unauthenticated desc = unauthenticated"},
      {"403", Reply::Status(403), "rpc error: code = PermissionDenied desc = permission denied"},
      {"500 {}", Reply::Status(500, "{}"),
       "status code 500: rpc error: code = InvalidArgument desc = bad request"},
      {"404 with result", Reply::Raw("{" + okResult + "}", 404),
       "status code 404: rpc error: code = InvalidArgument desc = bad request"},
      {"502 html", Reply::Status(502, "<html><body>Bad Gateway</body></html>"), "",
       "[json.exception.parse_error"},
      {"empty body", Reply::Raw(""), "", "[json.exception.parse_error"},
      {"array body", Reply::Raw("[]"), "", "json: cannot unmarshal array"},
      {"error is text", Reply::Raw(R"({"error":"x"})"), "", "json: cannot unmarshal string"},
      {"error code is text", Reply::Raw(R"({"error":{"code":"1","message":"m"}})"), "",
       "json: cannot unmarshal string"},
      {"error object", Reply::ErrorObject(-32601, "Method not found"), "Method not found(-32601)"},
      {"error object with 500", Reply::ErrorObject(-1, "boom", 500), "boom(-1)"},
      {"error only a code", Reply::Raw(R"({"error":{"code":7}})"), "(7)"},
      {"error only a message", Reply::Raw(R"({"error":{"message":"stale"},)" + okResult + "}"), "stale(0)"},
      {"error code 0 with a message", Reply::Raw(R"({"error":{"code":0,"message":"stale"},)" + okResult + "}"),
       "stale(0)"},
      {"error in other case", Reply::Raw(R"({"ERROR":{"Code":5,"MESSAGE":"x"}})"), "x(5)"},
      {"empty error object", Reply::Raw(R"({"error":{"code":0,"message":""},)" + okResult + "}"), ""},
      {"null error", Reply::Raw(R"({"error":null,)" + okResult + "}"), ""},
      {"body cut off", Reply::CloseMidBody(), "", "status code 200: "},
      {"answer after a short delay", Reply::Delay(50ms), ""},
      {"gzip", Reply::Encoded(BodyEncoding::Gzip), ""},
      {"deflate", Reply::Encoded(BodyEncoding::Deflate), ""},
      {"br", Reply::Encoded(BodyEncoding::Brotli), ""},
      {"broken gzip", Reply::Encoded(BodyEncoding::Gzip, true), "", "status code 200: "},
      {"broken deflate", Reply::Encoded(BodyEncoding::Deflate, true), "", "status code 200: "},
      {"broken br", Reply::Encoded(BodyEncoding::Brotli, true), "", "status code 200: "},
      {"plain body claimed as gzip", gzipClaimOnPlainBody, "", "status code 200: "},
  };
  JsonRpc rpc(cfg_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node_.Script("pos_getMiningInfo", c.reply);
    auto info = rpc.GetMiningInfo();
    if (c.wantText.empty() && c.wantPrefix.empty()) {
      ASSERT_TRUE(info.has_value()) << info.error().Text();
      EXPECT_EQ(std::memcmp((*info)->Challenge.data(), "\x00\x11\x22\x33", 4), 0);
      continue;
    }
    ASSERT_FALSE(info.has_value());
    if (!c.wantText.empty()) {
      EXPECT_EQ(info.error().Text(), c.wantText);
    }
    if (!c.wantPrefix.empty()) {
      EXPECT_THAT(info.error().Text(), StartsWith(c.wantPrefix));
    }
  }
  node_.Script("pos_getMiningInfo", Reply::Status(401));
  EXPECT_TRUE(Is(rpc.GetMiningInfo().error(), errUnauthenticated));
  node_.Script("pos_getMiningInfo", Reply::Status(500, "{}"));
  EXPECT_TRUE(Is(rpc.GetMiningInfo().error(), errBadRequest));
}

TEST_F(JsonRpcTest, RedirectsAreNotFollowed) {
  Reply redirect = Reply::Status(307, "{}");
  redirect.headers = {{"Location", node_.Url() + "elsewhere"}};
  node_.Script("pos_getMiningInfo", redirect);
  JsonRpc rpc(cfg_);
  auto info = rpc.GetMiningInfo();
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().Text(), "status code 307: rpc error: code = InvalidArgument desc = bad request");
  EXPECT_EQ(node_.Requests().size(), 1u);
}

TEST_F(JsonRpcTest, CallFillsTheResultHolder) {
  JsonRpc rpc(cfg_);
  nlohmann::json result;
  JsonRpc::CallResult r =
      rpc.call("pos_getMiningInfo", nlohmann::ordered_json::array(), &result, rpc.miningInfoClient());
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(result["challenge"], kChallenge);
  EXPECT_THAT(r.body, HasSubstr(kChallenge));

  node_.Script("pos_getMiningInfo", Reply::Raw(R"({"result":null})"));
  r = rpc.call("pos_getMiningInfo", nlohmann::ordered_json::array(), &result, rpc.miningInfoClient());
  EXPECT_TRUE(Is(r.err, errNotFoundData));
  EXPECT_EQ(r.err.Text(), "rpc error: code = NotFound desc = not found data");
  EXPECT_EQ(r.body, R"({"result":null})");
}

TEST_F(JsonRpcTest, TransportFailures) {
  struct Case {
    const char* name;
    std::string url;
  };
  FakeNode gone;
  std::string goneUrl = gone.Url();
  gone.Stop();
  const std::vector<Case> cases = {
      {"connection refused", goneUrl},
      {"not http", "file:///etc/hostname"},
      {"no url", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config cfg;
    cfg.Rpc.Url = c.url;
    JsonRpc rpc(cfg);
    auto info = rpc.GetMiningInfo();
    ASSERT_FALSE(info.has_value());
    EXPECT_THAT(info.error().Text(), StartsWith("Post"));
  }
}

TEST_F(JsonRpcTest, PasswordInTheUrlIsNotShown) {
  FakeNode gone;
  const std::string url = "http://user:s3cretpw@127.0.0.1:" + std::to_string(gone.Port()) + "/";
  gone.Stop();
  cfg_.Rpc.Url = url;
  JsonRpc rpc(cfg_);
  auto info = rpc.GetMiningInfo();
  ASSERT_FALSE(info.has_value());
  EXPECT_THAT(info.error().Text(), ::testing::Not(HasSubstr("s3cretpw")));
  EXPECT_THAT(info.error().Text(), HasSubstr("127.0.0.1"));
}

TEST_F(JsonRpcTest, ChallengeRules) {
  struct Case {
    const char* name;
    nlohmann::ordered_json challenge;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"64 digits", kChallenge, true},
      {"upper case", "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", true},
      {"then a blank", kChallenge + " ", true},
      {"then no pair", kChallenge + "zz", true},
      {"then a lone digit", kChallenge + "0", true},
      {"62 digits", kChallenge.substr(0, 62), false},
      {"66 digits", kChallenge + "00", false},
      {"0x prefix", "0x" + kChallenge.substr(0, 62), false},
      {"bad digit inside", kChallenge.substr(0, 10) + "g" + kChallenge.substr(11), false},
      {"number", 12345, false},
      {"null", nullptr, false},
  };
  JsonRpc rpc(cfg_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node_.SetMiningInfoField("challenge", c.challenge);
    auto info = rpc.GetMiningInfo();
    if (c.ok) {
      ASSERT_TRUE(info.has_value()) << info.error().Text();
      EXPECT_EQ((*info)->Challenge[31], 0xff);
    } else {
      ASSERT_FALSE(info.has_value());
      EXPECT_TRUE(Is(info.error(), errBadMiningInfo));
      EXPECT_EQ(info.error().Text(), "bad mining info");
    }
  }
  node_.SetMiningInfo({{"height", 1}});
  EXPECT_TRUE(Is(rpc.GetMiningInfo().error(), errBadMiningInfo));
}

TEST_F(JsonRpcTest, NumberRules) {
  node_.SetMiningInfo({
      {"challenge", kChallenge},
      {"height", 4294967301ull},  // 2^32 + 5
      {"difficulty", 18446744073709551615ull},
      {"epoch", "-3"},
      {"filter_bits", true},
      {"scan_iterations", 7.9},
      {"now", "1700000000"},
  });
  JsonRpc rpc(cfg_);
  const int64_t before = std::time(nullptr);
  auto info = rpc.GetMiningInfo();
  ASSERT_TRUE(info.has_value()) << info.error().Text();
  const entity::MiningInfo& m = **info;
  EXPECT_EQ(m.Height, 5u);
  EXPECT_EQ(m.Difficulty, 18446744073709551615ull);
  EXPECT_EQ(m.Epoch, -3);
  EXPECT_EQ(m.FilterBits, 1);
  EXPECT_EQ(m.ScanIterations, 7);
  EXPECT_EQ(m.ServerTime, 1700000000);
  EXPECT_GE(m.ReceiveTime, before);
  EXPECT_LE(m.ReceiveTime, std::time(nullptr));
  EXPECT_EQ(m.BestQuality.load(), 0x7FFFFFFFFFFFFFFFull);

  node_.SetMiningInfo({
      {"challenge", kChallenge},
      {"height", "x"},
      {"difficulty", -5},
      {"epoch", nullptr},
      {"filter_bits", {{"a", 1}}},
      {"now", false},
      {"scan_iterations", "2.5"},
  });
  info = rpc.GetMiningInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)->Height, 0u);
  EXPECT_EQ((*info)->Difficulty, 0u);
  EXPECT_EQ((*info)->Epoch, 0);
  EXPECT_EQ((*info)->FilterBits, 0);
  EXPECT_EQ((*info)->ServerTime, 0);
  EXPECT_EQ((*info)->ScanIterations, 2);
}

TEST_F(JsonRpcTest, TimeLimitsEndRequestsToANodeThatNeverAnswers) {
  testkit::LogCapture log(logging::Level::Info);
  JsonRpc rpc(cfg_, {.limits = {300ms, 300ms, 200ms}});
  node_.Script("pos_getMiningInfo", Reply::Hang());
  node_.Script("pos_submitProof", Reply::Hang());
  auto info = rpc.GetMiningInfo();
  ASSERT_FALSE(info.has_value());
  EXPECT_THAT(info.error().Text(), HasSubstr("timed out"));
  // The next poll goes through while the first connection still hangs.
  EXPECT_TRUE(rpc.GetMiningInfo().has_value());

  rpc.Submit(Proof());
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("level=error msg=\"submitProof fail, error Post"));
  EXPECT_THAT(lines[0], HasSubstr("timed out"));
}

TEST_F(JsonRpcTest, SubmitLogsTheReplyOrTheError) {
  testkit::LogCapture log(logging::Level::Info);
  JsonRpc rpc(cfg_);
  rpc.Submit(Proof());
  node_.Script("pos_submitProof", Reply::ErrorObject(-1, "stale"));
  rpc.Submit(Proof());
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr(R"(level=info msg="submitProof {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":true}")"));
  EXPECT_THAT(lines[1], HasSubstr(R"x(level=error msg="submitProof fail, error stale(-1)")x"));
  EXPECT_EQ(node_.Submissions().size(), 2u);
}

// A peer's text inside a message keeps at most 512 bytes, then "...".
TEST_F(JsonRpcTest, PeerTextIsQuotedInPartOnly) {
  const std::string big(1 << 20, 'a');
  struct Case {
    const char* name;
    Reply reply;
    std::string wantPrefix, wantSuffix;
  } cases[] = {
      {"unterminated string", Reply::Raw(R"({"result":")" + big), "[json.exception.parse_error",
       "; last read: '\"" + std::string(511, 'a') + "...'"},
      {"character at the cut", Reply::Raw(R"({"result":")" + std::string(510, 'a') + "\xc3\xa9" + big),
       "[json.exception.parse_error", "; last read: '\"" + std::string(510, 'a') + "...'"},
      {"error message", Reply::ErrorObject(-1, big), std::string(512, 'a'), "...(-1)"},
      {"short error message", Reply::ErrorObject(-1, "short"), "short(-1)", "short(-1)"},
  };
  JsonRpc rpc(cfg_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node_.Script("pos_getMiningInfo", c.reply);
    auto info = rpc.GetMiningInfo();
    ASSERT_FALSE(info.has_value());
    EXPECT_THAT(info.error().Text(), StartsWith(c.wantPrefix));
    EXPECT_THAT(info.error().Text(), ::testing::EndsWith(c.wantSuffix));
    EXPECT_LT(info.error().Text().size(), 1024u);
  }

  testkit::LogCapture log(logging::Level::Info);
  node_.Script("pos_submitProof", Reply::Raw(R"({"result":")" + big + R"("})"));
  rpc.Submit(Proof());
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(R"(level=info msg="submitProof {\"result\":\")" + std::string(501, 'a') + "...\"\n"));
  EXPECT_LT(lines[0].size(), 1024u);
}

TEST_F(JsonRpcTest, TraceLineMasksThePrivateValues) {
  testkit::LogCapture log(logging::Level::Trace);
  JsonRpc rpc(cfg_);
  entity::SubmitProof proof = Proof();
  rpc.Submit(proof);
  rpc.GetMiningInfo();
  const std::string all = log.All();
  EXPECT_THAT(all, HasSubstr(R"(msg="Call pos_submitProof by {\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"pos_submitProof\",\"params\":{)"));
  EXPECT_THAT(all, HasSubstr(R"(\"farmer_private_key\":\"******\",\"security_key\":\"******\",)"));
  EXPECT_THAT(all, HasSubstr(R"(msg="Call pos_getMiningInfo by {\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"pos_getMiningInfo\",\"params\":[]}")"));
  EXPECT_THAT(all, ::testing::Not(HasSubstr(proof.FarmerPrivateKey)));
  EXPECT_THAT(all, ::testing::Not(HasSubstr(proof.SecurityKey)));
  // The node itself gets the real values.
  ASSERT_EQ(node_.Submissions().size(), 1u);
  EXPECT_THAT(node_.Submissions()[0], HasSubstr(proof.FarmerPrivateKey));
}

TEST_F(JsonRpcTest, NoTraceLineBelowTrace) {
  testkit::LogCapture log(logging::Level::Debug);
  JsonRpc rpc(cfg_);
  rpc.GetMiningInfo();
  EXPECT_EQ(log.All(), "");
}

TEST_F(JsonRpcTest, InvalidUtf8InAKeyIsReplacedNotThrown) {
  testkit::LogCapture log(logging::Level::Trace);
  JsonRpc rpc(cfg_);
  entity::SubmitProof proof = Proof();
  proof.FarmerPrivateKey = std::string("ab\xff\xfe", 4);
  rpc.Submit(proof);
  auto subs = node_.Submissions();
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_THAT(subs[0], HasSubstr("\"farmer_private_key\":\"ab\xEF\xBF\xBD\xEF\xBF\xBD\""));
}

TEST_F(JsonRpcTest, ConcurrentSubmissionsGetUniqueIds) {
  JsonRpc rpc(cfg_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) rpc.Submit(Proof());
    });
  }
  for (auto& t : threads) t.join();
  std::vector<int> ids;
  for (const auto& body : node_.Submissions()) ids.push_back(nlohmann::json::parse(body)["id"]);
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ids[i], i + 1);
}

TEST(RawRpcErrorTest, TextIsMessageThenCode) {
  RawRpcError e(-32601, "Method not found");
  EXPECT_EQ(e.Code(), -32601);
  EXPECT_EQ(e.Message(), "Method not found");
  EXPECT_EQ(e.Error(), "Method not found(-32601)");
}

TEST(MaskedBodyTest, MasksAtAnyDepthAndLeavesTheRest) {
  nlohmann::ordered_json body = {
      {"security_key", "s"},
      {"params", {{"farmer_private_key", "k"}, {"list", {{{"security_key", 1}}}}, {"x", "k"}}}};
  EXPECT_EQ(MaskedBody(body),
            R"({"security_key":"******","params":{"farmer_private_key":"******","list":[{"security_key":"******"}],"x":"k"}})");
}

}  // namespace
}  // namespace kestrane::miner
