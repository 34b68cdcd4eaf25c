/*
 * Drives FakeNode with an httplib client: answers from state, request recording, script ordering
 * and expiry, compression round trips, and hung answers that end on shutdown. The last test runs
 * the standalone fake-node program, steers it through its fake_setMiningInfo and fake_script
 * methods, and checks its stdout and submissions file after SIGTERM.
 */
#include "testing/fake_node.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <fstream>
#include <string>

#include "testing/process.h"
#include "testing/temp_dir.h"

namespace kestrane::testkit {
namespace {

using namespace std::chrono_literals;

// Keeps the key order fixed, so a submission written to the file can be compared byte for byte.
std::string Rpc(const std::string& method, const std::string& params, int id = 1) {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","method":")" + method +
         R"(","params":)" + params + "}";
}

TEST(FakeNodeTest, AnswersFromStateAndRecordsRequests) {
  FakeNode node;
  // A string is stored as it stands, so the answer carries the text "12" and not a number.
  node.SetMiningInfoField("height", "12");
  httplib::Client client("127.0.0.1", node.Port());
  auto res = client.Post("/", {{"X-Test", "1"}}, Rpc("pos_getMiningInfo", "[]", 7), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto reply = nlohmann::json::parse(res->body);
  EXPECT_EQ(reply["id"], 7);
  EXPECT_EQ(reply["result"]["height"], "12");
  res = client.Post("/", Rpc("pos_nothing", "[]"), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(nlohmann::json::parse(res->body)["error"]["code"], -32601);

  auto reqs = node.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].rpcMethod, "pos_getMiningInfo");
  // The lookup ignores case, so the lowercase name finds "X-Test".
  EXPECT_EQ(reqs[0].Header("x-test"), "1");
  EXPECT_EQ(reqs[1].rpcMethod, "pos_nothing");
}

TEST(FakeNodeTest, ScriptsPlayInOrderAndRunOut) {
  FakeNode node;
  // The first script covers two submissions and the one-time "*" script covers the third. The
  // fourth gets the normal true result, yet all four count as submissions.
  node.Script("pos_submitProof", Reply::Status(500, "{}"), 2);
  node.Script("*", Reply::ErrorObject(-1, "x"));
  httplib::Client client("127.0.0.1", node.Port());
  auto submit = [&] { return client.Post("/", Rpc("pos_submitProof", "{}"), "application/json"); };
  EXPECT_EQ(submit()->status, 500);
  EXPECT_EQ(submit()->status, 500);
  EXPECT_EQ(nlohmann::json::parse(submit()->body)["error"]["message"], "x");
  EXPECT_EQ(nlohmann::json::parse(submit()->body)["result"], true);
  EXPECT_EQ(node.Submissions().size(), 4u);
}

TEST(FakeNodeTest, EncodedBodiesDecodeBack) {
  const std::string text = R"({"result":{"challenge":"ab"}})";
  for (auto e : {BodyEncoding::Gzip, BodyEncoding::Deflate, BodyEncoding::Brotli}) {
    std::string encoded = EncodeBody(text, e);
    // Each encoding must change the bytes, so an encoder that returns its input unchanged cannot
    // pass.
    EXPECT_NE(encoded, text);
    std::string decoded;
    if (e == BodyEncoding::Brotli) {
      httplib::detail::brotli_decompressor d;
      ASSERT_TRUE(d.decompress(encoded.data(), encoded.size(),
                               [&](const char* p, size_t n) { return decoded.append(p, n), true; }));
    } else {
      httplib::detail::gzip_decompressor d;  // zlib and gzip streams both
      ASSERT_TRUE(d.decompress(encoded.data(), encoded.size(),
                               [&](const char* p, size_t n) { return decoded.append(p, n), true; }));
    }
    EXPECT_EQ(decoded, text);
  }
}

TEST(FakeNodeTest, HangingAnswerEndsWhenTheNodeStops) {
  auto node = std::make_unique<FakeNode>();
  node->Script("*", Reply::Hang());
  httplib::Client client("127.0.0.1", node->Port());
  std::thread caller([&] { client.Post("/", Rpc("pos_getMiningInfo", "[]"), "application/json"); });
  // The request is recorded before the hang begins, so this returns true while the answer is still
  // pending.
  ASSERT_TRUE(node->WaitForRequests(1, 10s));
  // The destructor's Stop wakes the hung handler, which answers 503, and the caller thread then
  // finishes.
  node.reset();  // must not wait for the hanging answer
  caller.join();
}

TEST(FakeNodeTest, ProgramServesUntilTerminated) {
  TempDir dir;
  const std::string portFile = dir.File("port");
  const std::string subs = dir.File("subs");
  Process proc({BuiltProgram("testing/fake-node"), "--port-file", portFile, "--submissions", subs,
                "--challenge", std::string(64, 'a'), "--height", "5", "--difficulty",
                "18446744073709551615", "--filter-bits", "9", "--scan-iterations", "3"});
  // The program prints its URL line once it is serving, and the port file is read only after that.
  ASSERT_TRUE(proc.WaitForOutput("\n", 30));
  int port = 0;
  std::ifstream(portFile) >> port;
  ASSERT_GT(port, 0);

  httplib::Client client("127.0.0.1", port);
  auto res = client.Post("/", Rpc("pos_getMiningInfo", "[]"), "application/json");
  ASSERT_TRUE(res);
  auto result = nlohmann::json::parse(res->body)["result"];
  EXPECT_EQ(result["challenge"], std::string(64, 'a'));
  EXPECT_EQ(result["height"], 5);
  // The maximum uint64 value must come back exactly, not rounded through a double.
  EXPECT_EQ(result["difficulty"], 18446744073709551615ull);
  EXPECT_EQ(result["filter_bits"], 9);
  EXPECT_EQ(result["scan_iterations"], 3);

  ASSERT_TRUE(client.Post("/", Rpc("fake_setMiningInfo", R"({"height":6})"), "application/json"));
  // times defaults to 1 here, so only the next getMiningInfo gets 502. The one after it sees
  // height 6.
  ASSERT_TRUE(client.Post("/", Rpc("fake_script", R"({"method":"pos_getMiningInfo","status":502})"),
                          "application/json"));
  EXPECT_EQ(client.Post("/", Rpc("pos_getMiningInfo", "[]"), "application/json")->status, 502);
  res = client.Post("/", Rpc("pos_getMiningInfo", "[]"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(res->body)["result"]["height"], 6);

  ASSERT_TRUE(client.Post("/", Rpc("pos_submitProof", R"({"a":1})", 1), "application/json"));
  ASSERT_TRUE(client.Post("/", Rpc("pos_submitProof", R"({"a":2})", 2), "application/json"));

  proc.Signal(SIGTERM);
  ProcessResult r = proc.Wait(30);
  EXPECT_EQ(r.exitCode, 0);
  // The URL line is the only stdout output up to exit.
  EXPECT_EQ(r.out, "http://127.0.0.1:" + std::to_string(port) + "/\n");
  std::ifstream in(subs);
  std::string l1, l2, l3;
  std::getline(in, l1);
  std::getline(in, l2);
  EXPECT_EQ(l1, Rpc("pos_submitProof", R"({"a":1})", 1));
  EXPECT_EQ(l2, Rpc("pos_submitProof", R"({"a":2})", 2));
  // Each submission is exactly one line, so a third read must fail.
  EXPECT_FALSE(std::getline(in, l3));
}

}  // namespace
}  // namespace kestrane::testkit
