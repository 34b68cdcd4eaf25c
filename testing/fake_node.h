// A stand-in for the chain's node in tests: a JSON-RPC 2.0 server over HTTP on
// 127.0.0.1 that answers "pos_getMiningInfo" from state the test sets, takes
// "pos_submitProof", records every request, and plays scripted faults.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace kestrane::testkit {

struct RecordedRequest {
  std::string httpMethod;  // "POST"
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;                                          // raw
  std::string rpcMethod;  // "method" of the body; empty when it has none

  // The first value of a header (name in any letter case), if sent.
  std::optional<std::string> Header(std::string_view name) const;
};

enum class BodyEncoding { None, Gzip, Deflate, Brotli };

// One scripted answer. By default the node's normal answer.
struct Reply {
  int status = 200;
  std::optional<std::string> body;  // raw body instead of the normal answer
  std::string contentType = "application/json; charset=utf-8";
  BodyEncoding encoding = BodyEncoding::None;
  bool brokenEncoding = false;                    // claims the encoding, bytes are not valid in it
  std::optional<std::string> contentEncoding;     // header value instead of the encoding's name
  std::chrono::milliseconds delay{0};             // wait before answering
  bool hang = false;                              // never answer (until the node stops)
  bool closeMidBody = false;                      // send half the body, then close
  std::vector<std::pair<std::string, std::string>> headers;  // extra reply headers
  // Answers with {"result": {"authorization": <the request's header>, "params": <its params>}},
  // as a node that echoes what it was sent.
  bool echoParams = false;

  static Reply Status(int status, std::string body = "");
  static Reply Raw(std::string body, int status = 200);
  static Reply ErrorObject(int64_t code, std::string message, int status = 200);
  static Reply Encoded(BodyEncoding encoding, bool broken = false);
  static Reply Delay(std::chrono::milliseconds delay);
  static Reply Hang();
  static Reply CloseMidBody();
  static Reply EchoParams();
  // {"result":" followed by n bytes of 'a' and nothing else: a string that never ends.
  static Reply UnterminatedString(std::size_t n);
};

// The encoded form of bytes (gzip: RFC 1952, deflate: RFC 1950, br: RFC 7932).
std::string EncodeBody(std::string_view bytes, BodyEncoding encoding);

class RequestTap;

struct FakeNodeOptions {
  int port = 0;               // on 127.0.0.1; 0: an ephemeral one
  bool keepRawHeads = false;  // keep every request head as sent (RawHeads)
};

class FakeNode {
 public:
  // Listens on 127.0.0.1 at port (0: an ephemeral one) and serves at once.
  explicit FakeNode(int port = 0) : FakeNode(FakeNodeOptions{.port = port}) {}
  explicit FakeNode(FakeNodeOptions options);
  // Stops serving; hanging and delayed answers end first.
  ~FakeNode();
  FakeNode(const FakeNode&) = delete;
  FakeNode& operator=(const FakeNode&) = delete;

  int Port() const { return port_; }
  std::string Url() const;  // "http://127.0.0.1:<port>/"

  // The "result" object of "pos_getMiningInfo", sent as it stands (so members
  // may be texts, odd challenges, or missing). Starts as a valid answer.
  void SetMiningInfo(nlohmann::ordered_json result);
  // Sets one member of it ("challenge", "height", "difficulty", "epoch",
  // "filter_bits", "scan_iterations", "now").
  void SetMiningInfoField(const std::string& name, nlohmann::ordered_json value);
  nlohmann::ordered_json MiningInfo() const;

  // The next `times` requests of rpcMethod ("*" for every method) get reply;
  // times < 0 keeps it until ClearScripts. Scripts play in the order added.
  void Script(const std::string& rpcMethod, Reply reply, int times = 1);
  void ClearScripts();

  // Each submission's raw body is also appended as one line to this file.
  void SetSubmissionFile(const std::string& path);

  std::vector<RecordedRequest> Requests() const;
  // With keepRawHeads: the request line and header lines of each request exactly
  // as sent (the parsed headers of Requests lose those with empty values).
  std::vector<std::vector<std::string>> RawHeads() const;
  std::vector<std::string> Submissions() const;  // raw bodies of "pos_submitProof"
  // Waits until at least n requests arrived; false after the timeout.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

  // Stops serving (idempotent).
  void Stop();

  struct Scripted {
    std::string method;
    Reply reply;
    int times;
  };

 private:
  struct Answer;
  void handle(const std::string& httpMethod, const std::string& path,
              std::vector<std::pair<std::string, std::string>> headers, const std::string& body,
              Answer* out);
  // Waits up to d, or for ever when d is negative; false when the node stops first.
  bool pause(std::chrono::milliseconds d);

  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::unique_ptr<RequestTap> tap_;  // in front of the server when heads are kept
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  nlohmann::ordered_json miningInfo_;
  std::deque<Scripted> scripts_;
  std::vector<RecordedRequest> requests_;
  std::string submissionFile_;
};

}  // namespace kestrane::testkit
