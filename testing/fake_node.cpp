#include "testing/fake_node.h"

#include <brotli/encode.h>
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "testing/request_tap.h"

namespace kestrane::testkit {

namespace {

using OrderedJson = nlohmann::ordered_json;

// windowBits selects the wrapper: EncodeBody passes 15+16 for a gzip header and 15 for a zlib
// header. A single Z_FINISH call must finish the stream, so any other return code throws.
std::string zlibEncode(std::string_view bytes, int windowBits) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound is an upper bound for the whole input, so one Z_FINISH pass fits in this buffer.
  // The extra 32 bytes are slack.
  std::string out(deflateBound(&zs, bytes.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // total_out is the exact compressed length. It is read before deflateEnd releases the stream.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string brotliEncode(std::string_view bytes) {
  // The output is sized to Brotli's worst case, so a single one-shot call succeeds. size goes in
  // as the capacity and comes back as the real length.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli encoding failed");
  }
  out.resize(size);
  return out;
}

// Gives the Content-Encoding token for an encoding. None yields an empty string, and the server
// then sends no header.
const char* encodingName(BodyEncoding e) {
  switch (e) {
    case BodyEncoding::Gzip: return "gzip";
    case BodyEncoding::Deflate: return "deflate";
    case BodyEncoding::Brotli: return "br";
    case BodyEncoding::None: break;
  }
  return "";
}

// Bytes that no decoder of the encoding accepts: the stream's first bytes
// (its header, or the first block's header) are garbage.
std::string breakEncoded(std::string bytes) {
  // Overwrites at most the first 8 bytes with 0xff. A shorter body is overwritten in full, and an
  // empty one stays empty.
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) bytes[i] = static_cast<char>(0xff);
  return bytes;
}

// Header names are matched ASCII case-insensitively. The unsigned char casts keep tolower defined
// for bytes above 127.
bool foldEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Builds a well-formed answer so a fresh node is usable without setup. "now" is the wall-clock
// second at the time of the call.
OrderedJson defaultMiningInfo() {
  return OrderedJson{
      {"height", 1},
      {"challenge", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"difficulty", 1},
      {"epoch", 0},
      {"filter_bits", 0},
      {"scan_iterations", 0},
      {"now", static_cast<int64_t>(std::time(nullptr))},
  };
}

// {"method": "pos_submitProof", "times": 1, "status": 500, "body": "{}",
//  "encoding": "gzip", "broken": false, "content_encoding": "gzip",
//  "delay_ms": 100, "hang": false, "close_mid_body": false, "echo_params": false,
//  "unterminated_string_bytes": 0}
std::optional<FakeNode::Scripted> scriptFromJson(const OrderedJson& p) {
  // Any type mismatch, such as "status":"x" or "body":5, throws inside value() or get() and
  // becomes nullopt. The fake_script call then answers Invalid params.
  try {
    // A missing "method" means "*", which matches every request. A missing "times" means one use.
    FakeNode::Scripted s{p.value("method", std::string("*")), Reply{}, p.value("times", 1)};
    Reply& r = s.reply;
    r.status = p.value("status", 200);
    if (p.contains("body")) r.body = p.at("body").get<std::string>();
    std::string enc = p.value("encoding", std::string());
    if (enc == "gzip") r.encoding = BodyEncoding::Gzip;
    else if (enc == "deflate") r.encoding = BodyEncoding::Deflate;
    else if (enc == "br") r.encoding = BodyEncoding::Brotli;
    else if (!enc.empty()) return std::nullopt;
    r.brokenEncoding = p.value("broken", false);
    if (p.contains("content_encoding")) r.contentEncoding = p.at("content_encoding").get<std::string>();
    r.delay = std::chrono::milliseconds(p.value("delay_ms", int64_t{0}));
    r.hang = p.value("hang", false);
    r.closeMidBody = p.value("close_mid_body", false);
    r.echoParams = p.value("echo_params", false);
    // This runs after "body", so it wins over it. For example, n=3 makes the body {"result":"aaa.
    if (auto n = p.value("unterminated_string_bytes", uint64_t{0}); n > 0) r.body = Reply::UnterminatedString(n).body;
    return s;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Returns the first match in received order. For example, "x-test" finds a header sent as
    // "X-Test".
    if (foldEquals(k, name)) return v;
  }
  return std::nullopt;
}

Reply Reply::Status(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::Raw(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::ErrorObject(int64_t code, std::string message, int status) {
  Reply r;
  r.status = status;
  // The id is always 0, not the request's id, because the whole body replaces the normal answer.
  r.body = OrderedJson{{"jsonrpc", "2.0"}, {"id", 0}, {"error", {{"code", code}, {"message", message}}}}
               .dump();
  return r;
}

Reply Reply::Encoded(BodyEncoding encoding, bool broken) {
  Reply r;
  r.encoding = encoding;
  r.brokenEncoding = broken;
  return r;
}

Reply Reply::Delay(std::chrono::milliseconds delay) {
  Reply r;
  r.delay = delay;
  return r;
}

Reply Reply::Hang() {
  Reply r;
  r.hang = true;
  return r;
}

Reply Reply::CloseMidBody() {
  Reply r;
  r.closeMidBody = true;
  return r;
}

Reply Reply::EchoParams() {
  Reply r;
  r.echoParams = true;
  return r;
}

Reply Reply::UnterminatedString(std::size_t n) {
  Reply r;
  r.body = R"({"result":")" + std::string(n, 'a');
  return r;
}

std::string EncodeBody(std::string_view bytes, BodyEncoding encoding) {
  switch (encoding) {
    // Adding 16 to zlib's window bits makes deflate write a gzip wrapper instead of a zlib one.
    case BodyEncoding::Gzip: return zlibEncode(bytes, 15 + 16);
    case BodyEncoding::Deflate: return zlibEncode(bytes, 15);
    case BodyEncoding::Brotli: return brotliEncode(bytes);
    case BodyEncoding::None: break;
  }
  return std::string(bytes);
}

struct FakeNode::Answer {
  int status = 200;
  std::string body;
  std::string contentType;
  std::string contentEncoding;
  bool closeMidBody = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

FakeNode::FakeNode(FakeNodeOptions options) : server_(std::make_unique<httplib::Server>()) {
  // When raw heads are kept, the server takes an ephemeral port and the RequestTap listens on the
  // requested port in front of it. Port() then reports the tap's port.
  const int port = options.keepRawHeads ? 0 : options.port;
  miningInfo_ = defaultMiningInfo();
  // httplib takes this value in seconds, so idle keep-alive connections are dropped quickly.
  server_->set_keep_alive_timeout(1);
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    std::vector<std::pair<std::string, std::string>> headers(req.headers.begin(), req.headers.end());
    Answer a;
    // The whole answer, including any delay or hang, is produced on this httplib worker thread
    // before anything is written.
    handle(req.method, req.path, std::move(headers), req.body, &a);
    res.status = a.status;
    if (!a.contentEncoding.empty()) res.set_header("Content-Encoding", a.contentEncoding);
    for (const auto& [name, value] : a.headers) res.set_header(name, value);
    // A content provider lets the server declare the full length but write only half of it, for
    // example 20 of 40 bytes. Returning false ends the write, so the client sees a truncated body.
    if (a.closeMidBody) {
      auto body = std::make_shared<std::string>(std::move(a.body));
      res.set_content_provider(body->size(), a.contentType,
                               [body](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(body->data(), body->size() / 2);
                                 return false;  // the connection closes mid-body
                               });
    } else {
      res.set_content(a.body, a.contentType);
    }
  };
  server_->Post(".*", serve);
  server_->Get(".*", serve);
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  } else {
    port_ = -1;
  }
  if (port_ <= 0) throw std::runtime_error("fake node: cannot listen on 127.0.0.1");
  // ended lets the wait loop below finish if listen_after_bind returns at once. Without it, a
  // failed listen would spin for ever.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  listener_ = std::thread([this, ended] {
    server_->listen_after_bind();
    *ended = true;
  });
  // stop() does nothing to a server that has not started listening yet.
  while (!server_->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (options.keepRawHeads) {
    tap_ = std::make_unique<RequestTap>(options.port, port_);
    port_ = tap_->Port();
  }
}

FakeNode::~FakeNode() { Stop(); }

void FakeNode::Stop() {
  {
    std::lock_guard lock(mu_);
    // stopping_ is set and waiters are notified before server_->stop(), so any handler blocked in
    // pause() returns. The listener join then does not wait on a hanging answer.
    stopping_ = true;
    changed_.notify_all();
  }
  server_->stop();
  // A second Stop() finds the listener already joined, so calling it twice is harmless.
  if (listener_.joinable()) listener_.join();
  if (tap_) tap_->Stop();
}

std::vector<std::vector<std::string>> FakeNode::RawHeads() const {
  return tap_ ? tap_->Heads() : std::vector<std::vector<std::string>>{};
}

std::string FakeNode::Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void FakeNode::SetMiningInfo(nlohmann::ordered_json result) {
  std::lock_guard lock(mu_);
  miningInfo_ = std::move(result);
}

void FakeNode::SetMiningInfoField(const std::string& name, nlohmann::ordered_json value) {
  std::lock_guard lock(mu_);
  // A non-object value, for example one set by SetMiningInfo(42), is replaced by an empty object
  // before the member is set.
  if (!miningInfo_.is_object()) miningInfo_ = OrderedJson::object();
  miningInfo_[name] = std::move(value);
}

nlohmann::ordered_json FakeNode::MiningInfo() const {
  std::lock_guard lock(mu_);
  return miningInfo_;
}

void FakeNode::Script(const std::string& rpcMethod, Reply reply, int times) {
  // times 0 adds nothing here. A negative times is never counted down in handle(), so that script
  // stays until ClearScripts.
  if (times == 0) return;
  std::lock_guard lock(mu_);
  scripts_.push_back(Scripted{rpcMethod, std::move(reply), times});
}

void FakeNode::ClearScripts() {
  std::lock_guard lock(mu_);
  scripts_.clear();
}

void FakeNode::SetSubmissionFile(const std::string& path) {
  std::lock_guard lock(mu_);
  submissionFile_ = path;
}

std::vector<RecordedRequest> FakeNode::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::string> FakeNode::Submissions() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& r : requests_) {
    // This counts every recorded "pos_submitProof", including those answered by a script with an
    // error or a fault.
    if (r.rpcMethod == "pos_submitProof") out.push_back(r.body);
  }
  return out;
}

bool FakeNode::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate is checked first, so this returns true at once if n requests have already
  // arrived. handle() notifies after each push.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool FakeNode::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  if (d.count() < 0) {
    // A negative d waits only for Stop(), so it always returns false.
    changed_.wait(lock, [&] { return stopping_; });
    return false;
  }
  // wait_for returns the predicate's value. For example, 100 ms with no stop gives false, which is
  // negated to true, meaning "waited in full".
  return !changed_.wait_for(lock, d, [&] { return stopping_; });
}

void FakeNode::handle(const std::string& httpMethod, const std::string& path,
                      std::vector<std::pair<std::string, std::string>> headers,
                      const std::string& body, Answer* out) {
  RecordedRequest rec{httpMethod, path, std::move(headers), body, ""};
  OrderedJson request;
  bool parsed = false;
  try {
    request = OrderedJson::parse(body);
    // Valid JSON that is not an object, such as a batch array, counts as unparsed and gets a Parse
    // error with a null id.
    parsed = request.is_object();
  } catch (const std::exception&) {
  }
  OrderedJson id = nullptr;
  if (parsed) {
    if (auto m = request.find("method"); m != request.end() && m->is_string()) rec.rpcMethod = *m;
    // The id is copied whatever its type. When it is absent, it stays null in the answer.
    if (auto i = request.find("id"); i != request.end()) id = *i;
  }

  std::optional<Reply> scripted;
  OrderedJson answer;
  {
    std::lock_guard lock(mu_);
    // The request is recorded before script matching and before any delay or hang. This lets
    // WaitForRequests see a request whose answer is still pending.
    requests_.push_back(rec);
    changed_.notify_all();
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
      // Scripts are tried in the order added, and only the first match is used. "*" also matches
      // unparsed bodies, whose rpcMethod is empty.
      if (it->method == "*" || it->method == rec.rpcMethod) {
        scripted = it->reply;
        // Only a positive count is decremented, and the script is erased when it reaches zero. The
        // break follows immediately, so the erased iterator is never advanced.
        if (it->times > 0 && --it->times == 0) scripts_.erase(it);
        break;
      }
    }
    if (!parsed) {
      answer = {{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "Parse error"}}}};
    } else if (rec.rpcMethod == "pos_getMiningInfo") {
      answer = {{"jsonrpc", "2.0"}, {"id", id}, {"result", miningInfo_}};
    } else if (rec.rpcMethod == "pos_submitProof") {
      // The submission is written to the file even when a script replaces the reply. The file is
      // reopened in append mode for each call.
      if (!submissionFile_.empty()) {
        std::ofstream f(submissionFile_, std::ios::app | std::ios::binary);
        f << body << '\n';
      }
      answer = {{"jsonrpc", "2.0"}, {"id", id}, {"result", true}};
    } else if (rec.rpcMethod == "fake_setMiningInfo") {
      // Lets a test drive a node running as its own process.
      auto params = request.find("params");
      if (params != request.end() && params->is_object()) {
        if (!miningInfo_.is_object()) miningInfo_ = OrderedJson::object();
        // Each member of params is merged into the mining info, and members that are not named
        // stay as they were.
        for (auto& [k, v] : params->items()) miningInfo_[k] = v;
      }
      answer = {{"jsonrpc", "2.0"}, {"id", id}, {"result", true}};
    } else if (rec.rpcMethod == "fake_script") {
      auto params = request.find("params");
      std::optional<Scripted> s;
      if (params != request.end() && params->is_object()) s = scriptFromJson(*params);
      if (s) {
        scripts_.push_back(std::move(*s));
        answer = {{"jsonrpc", "2.0"}, {"id", id}, {"result", true}};
      } else {
        answer = {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32602}, {"message", "Invalid params"}}}};
      }
    } else {
      answer = {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "Method not found"}}}};
    }
  }

  // With no matching script, a default Reply sends the normal answer with status 200.
  Reply reply = scripted.value_or(Reply{});
  if (reply.echoParams && parsed) {
    auto params = request.find("params");
    answer = {{"jsonrpc", "2.0"},
              {"id", id},
              {"result",
               {{"authorization", rec.Header("Authorization").value_or("")},
                {"params", params != request.end() ? *params : OrderedJson()}}}};
  }
  out->status = reply.status;
  out->contentType = reply.contentType;
  // Order of precedence: a raw body first, then the echo, then the normal answer. The echo uses
  // the replace error handler because the Authorization header may hold invalid UTF-8, which would
  // otherwise make dump throw.
  out->body = reply.body ? *reply.body
             : reply.echoParams ? answer.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)
                                : answer.dump();
  // The delay runs after the lock is released, so other requests are still served meanwhile. If
  // the node stops during the delay, the request gets 503 with the body already built.
  if (reply.delay.count() > 0 && !pause(reply.delay)) {
    out->status = 503;
    return;
  }
  if (reply.hang) {
    pause(std::chrono::milliseconds(-1));
    out->status = 503;  // the node stops: whoever still waits gets this
    out->body.clear();
    return;
  }
  // Compression happens after the delay. brokenEncoding corrupts the compressed bytes but keeps
  // the real encoding's name in the header.
  if (reply.encoding != BodyEncoding::None) {
    out->body = EncodeBody(out->body, reply.encoding);
    if (reply.brokenEncoding) out->body = breakEncoded(std::move(out->body));
    out->contentEncoding = encodingName(reply.encoding);
  }
  // This overrides the header only. For example, gzip bytes can be labelled "br", or a plain body
  // can claim an encoding.
  if (reply.contentEncoding) out->contentEncoding = *reply.contentEncoding;
  out->closeMidBody = reply.closeMidBody;
  out->headers = reply.headers;
}

}  // namespace kestrane::testkit
