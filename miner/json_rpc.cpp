#include "miner/json_rpc.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <limits>
#include <mutex>

#include "pkg/hex/hex.h"
#include "pkg/log/log.h"

namespace kestrane::miner {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr auto kReplace = OrderedJson::error_handler_t::replace;

bool foldEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A member by name, preferring an exact match, else one that differs only in
// letter case. Null when there is none.
const Json* findMember(const Json& obj, std::string_view name) {
  auto exact = obj.find(name);
  if (exact != obj.end()) return &*exact;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (foldEquals(it.key(), name)) return &*it;
  }
  return nullptr;
}

std::string typeName(const Json& v) { return v.type_name(); }

// The "error" member of a reply: absent, or a code and a message; an error
// when its shape is wrong.
struct ReplyError {
  bool present = false;
  int64_t code = 0;
  std::string message;
};

Result<ReplyError> parseReplyError(const Json& reply) {
  ReplyError out;
  if (!reply.is_object()) {
    return std::unexpected(Errorf("json: cannot unmarshal %s into the reply object", typeName(reply)));
  }
  const Json* err = findMember(reply, "error");
  if (err == nullptr || err->is_null()) return out;
  if (!err->is_object()) {
    return std::unexpected(Errorf("json: cannot unmarshal %s into the reply's error", typeName(*err)));
  }
  out.present = true;
  if (const Json* code = findMember(*err, "code"); code != nullptr && !code->is_null()) {
    if (code->is_number_unsigned() && code->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return std::unexpected(Errorf("json: error code %s overflows a 64-bit integer", code->dump()));
    }
    if (!code->is_number_integer()) {
      return std::unexpected(Errorf("json: cannot unmarshal %s into the error code", typeName(*code)));
    }
    out.code = code->get<int64_t>();
  }
  if (const Json* msg = findMember(*err, "message"); msg != nullptr && !msg->is_null()) {
    if (!msg->is_string()) {
      return std::unexpected(Errorf("json: cannot unmarshal %s into the error message", typeName(*msg)));
    }
    out.message = msg->get<std::string>();
  }
  return out;
}

int64_t saturateToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);  // cuts the fraction off
}

uint64_t saturateToUint64(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(d);
}

// A number written in a text: an integer exactly, else a decimal number.
bool textNumber(const std::string& s, double* d) {
  if (s.empty()) return false;
  const char* begin = s.c_str();
  char* end = nullptr;
  *d = std::strtod(begin, &end);
  return end == begin + s.size() && !std::isinf(*d);
}

// Numbers read leniently: numbers, texts holding a number, true as 1, anything
// else (and a missing member) as 0.
int64_t readInt(const Json* v) {
  if (v == nullptr) return 0;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? std::numeric_limits<int64_t>::max()
                                               : static_cast<int64_t>(u);
  }
  if (v->is_number_float()) return saturateToInt64(v->get<double>());
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    int64_t i = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
    if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return i;
    double d = 0;
    if (textNumber(s, &d)) return saturateToInt64(d);
  }
  return 0;
}

uint64_t readUint(const Json* v) {
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer()) return 0;  // negative
  if (v->is_number_float()) return saturateToUint64(v->get<double>());
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    uint64_t u = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u);
    if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return u;
    double d = 0;
    if (textNumber(s, &d)) return saturateToUint64(d);
  }
  return 0;
}

const Json* path(const Json& root, std::string_view a, std::string_view b) {
  if (!root.is_object()) return nullptr;
  auto outer = root.find(a);
  if (outer == root.end() || !outer->is_object()) return nullptr;
  auto inner = outer->find(b);
  return inner == outer->end() ? nullptr : &*inner;
}

// Hex pairs from the start, stopping at the first pair that is not one;
// exactly 32 bytes must come out.
bool decodeChallenge(const std::string& text, std::array<uint8_t, 32>* out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = hex::DigitValue(text[i]), lo = hex::DigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    if (n == out->size()) return false;
    (*out)[n++] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return n == out->size();
}

template <typename J>
void maskPrivate(J& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "farmer_private_key" || it.key() == "security_key") {
        it.value() = kMaskText;
      } else {
        maskPrivate(it.value());
      }
    }
  } else if (v.is_array()) {
    for (auto& e : v) maskPrivate(e);
  }
}

bool validHeaderText(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace

std::string MaskedBody(const nlohmann::ordered_json& body) {
  nlohmann::ordered_json copy = body;
  maskPrivate(copy);
  return copy.dump(-1, ' ', false, kReplace);
}

// The JSON reader's message quotes the token it stopped in ("last read:
// '...'"), which may be most of what the peer sent: keep only its start.
Error parseError(const std::exception& e) {
  static constexpr std::string_view kLastRead = "last read: '";
  std::string_view what = e.what();
  const size_t at = what.find(kLastRead);
  if (at == std::string_view::npos) return Errorf("%s", logging::PeerText(what));
  std::string_view token = what.substr(at + kLastRead.size());
  if (token.ends_with('\'')) token.remove_suffix(1);
  return Errorf("%s%s'", what.substr(0, at + kLastRead.size()), logging::PeerText(token));
}

Result<std::string> readResponseBody(const HttpResponse& resp) {
  if (resp.bodyError) return std::unexpected(resp.bodyError);
  return resp.body;
}

JsonRpc::JsonRpc(const config::Config& cfg, JsonRpcOptions options)
    : cfg_(cfg),
      jsonRpcId_(static_cast<uint32_t>(options.lastId)),
      miningInfoClient_(HttpClient::Options{options.limits.poll, options.limits.connect}),
      submitClient_(HttpClient::Options{options.limits.submit, options.limits.connect}) {}

JsonRpc::CallResult JsonRpc::call(std::string_view method, const nlohmann::ordered_json& params,
                                  nlohmann::json* result, HttpClient& client,
                                  const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
  const auto id = static_cast<int32_t>(jsonRpcId_.fetch_add(1, std::memory_order_relaxed) + 1u);

  OrderedJson request = OrderedJson::object();
  std::string body;
  try {
    request["id"] = id;
    request["jsonrpc"] = "2.0";
    request["method"] = std::string(method);
    request["params"] = params;
    body = request.dump(-1, ' ', false, kReplace);
  } catch (const std::exception& e) {
    return {"", Errorf("%s", e.what())};
  }

  if (logging::Enabled(logging::Level::Trace)) {
    logging::LogTrace("Call %s by %s", method, MaskedBody(request));
  }

  // Header values must not be able to add header lines of their own.
  std::vector<std::pair<std::string, std::string>> fields;
  auto set = [&](const std::string& name, const std::string& value) {
    for (auto& f : fields) {
      if (foldEquals(f.first, name)) {
        f.second = value;
        return;
      }
    }
    fields.emplace_back(name, value);
  };
  for (const auto& [name, value] : extraHeaders) {
    if (name.empty() || !validHeaderText(name) || name.find(':') != std::string::npos ||
        !validHeaderText(value)) {
      return {"", Errorf("invalid header field %s", name)};
    }
    set(name, value);
  }
  set("Content-Type", "application/json; charset=utf-8");
  const std::string auth = cfg_.GetAuthorizationToken();
  if (!validHeaderText(auth)) {
    return {"", Error::New("invalid Authorization header value")};
  }
  set("Authorization", auth);
  std::vector<std::string> lines;
  lines.reserve(fields.size());
  for (const auto& [name, value] : fields) {
    // libcurl drops "Name:" with nothing but blanks after it; "Name;" sends
    // it, and blanks around a value are not part of it in HTTP anyway.
    const bool blank = value.find_first_not_of(" \t") == std::string::npos;
    lines.push_back(blank ? name + ";" : name + ": " + value);
  }

  HttpResponse resp = client.Post(cfg_.Rpc.Url, body, lines);
  if (resp.transportError) return {"", resp.transportError};
  if (resp.status == 401) return {"", errUnauthenticated};
  if (resp.status == 403) return {"", errPermissionDenied};

  Result<std::string> read = readResponseBody(resp);
  if (!read) return {"", Wrapf(read.error(), "status code %d", resp.status)};
  std::string text = std::move(*read);

  Json reply;
  try {
    reply = Json::parse(text);
  } catch (const std::exception& e) {
    return {text, parseError(e)};
  }
  Result<ReplyError> rpcError = parseReplyError(reply);
  if (!rpcError) return {text, rpcError.error()};
  if (rpcError->present && (rpcError->code != 0 || !rpcError->message.empty())) {
    return {text, RawRpcError(rpcError->code, rpcError->message).AsError()};
  }
  if (resp.status == 200) {
    if (result != nullptr) {
      const Json* r = findMember(reply, "result");
      if (r == nullptr || r->is_null()) return {text, errNotFoundData};
      *result = *r;
    }
    return {text, Error()};
  }
  return {text, Wrapf(errBadRequest, "status code %d", resp.status)};
}

Result<std::shared_ptr<entity::MiningInfo>> JsonRpc::GetMiningInfo() {
  CallResult res = call("pos_getMiningInfo", OrderedJson::array(), nullptr, miningInfoClient_);
  if (res.err) return std::unexpected(res.err);

  Json reply;
  try {
    reply = Json::parse(res.body);
  } catch (const std::exception& e) {
    return std::unexpected(parseError(e));
  }
  auto info = std::make_shared<entity::MiningInfo>();
  const Json* challenge = path(reply, "result", "challenge");
  if (challenge == nullptr || !challenge->is_string() ||
      !decodeChallenge(challenge->get_ref<const std::string&>(), &info->Challenge)) {
    return std::unexpected(errBadMiningInfo);
  }
  info->Height = static_cast<uint32_t>(readInt(path(reply, "result", "height")));
  info->Difficulty = readUint(path(reply, "result", "difficulty"));
  info->Epoch = readInt(path(reply, "result", "epoch"));
  info->ScanIterations = readInt(path(reply, "result", "scan_iterations"));
  info->ReceiveTime = static_cast<int64_t>(std::time(nullptr));
  info->FilterBits = readInt(path(reply, "result", "filter_bits"));
  info->ServerTime = readInt(path(reply, "result", "now"));
  return info;
}

void JsonRpc::Submit(const entity::SubmitProof& proof) {
  CallResult res = call("pos_submitProof", proof.ToJson(), nullptr, submitClient_);
  if (res.err) {
    logging::LogError("submitProof fail, error %v", res.err);
    return;
  }
  logging::LogInfo("submitProof %v", logging::PeerText(res.body));
}

namespace {
std::mutex& defaultMu() {
  static std::mutex& mu = *new std::mutex;
  return mu;
}
JsonRpc* defaultClient = nullptr;
}  // namespace

JsonRpc& InitJsonRpc(const config::Config& cfg) {
  std::lock_guard lock(defaultMu());
  if (defaultClient == nullptr) defaultClient = new JsonRpc(cfg);  // lives until exit
  return *defaultClient;
}

}  // namespace kestrane::miner
