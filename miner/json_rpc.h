// The node client: JSON-RPC 2.0 over HTTP POST at the configured endpoint.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "miner/entity/mining_info.h"
#include "miner/entity/submit.h"
#include "miner/errors.h"
#include "miner/http_client.h"
#include "pkg/config/config.h"
#include "pkg/errors/errors.h"

namespace kestrane::miner {

// Replaces the mask text for private values in the trace line of a request.
inline constexpr std::string_view kMaskText = "******";

// A node that never answers must not stop the poll for good: every request
// has a total time limit and a connect limit.
struct RpcLimits {
  std::chrono::milliseconds poll{10000};
  std::chrono::milliseconds submit{60000};
  std::chrono::milliseconds connect{5000};
};

// What a node client is made with.
struct JsonRpcOptions {
  RpcLimits limits;
  int32_t lastId = 0;  // the first request's id is one more
};

class JsonRpc {
 public:
  struct CallResult {
    std::string body;  // the reply text (empty when none was read)
    Error err;
  };

  explicit JsonRpc(const config::Config& cfg, JsonRpcOptions options = {});

  // "pos_getMiningInfo" on the mining-information client.
  Result<std::shared_ptr<entity::MiningInfo>> GetMiningInfo();
  // "pos_submitProof" on the submission client; the outcome is logged.
  void Submit(const entity::SubmitProof& proof);

  // One request. When result is given, a 200 reply's "result" member is put
  // there. extraHeaders replace earlier values of the same name.
  CallResult call(std::string_view method, const nlohmann::ordered_json& params,
                  nlohmann::json* result, HttpClient& client,
                  const std::vector<std::pair<std::string, std::string>>& extraHeaders = {});

  HttpClient& miningInfoClient() { return miningInfoClient_; }
  HttpClient& submitClient() { return submitClient_; }

 private:
  const config::Config& cfg_;
  std::atomic<uint32_t> jsonRpcId_{0};  // wraps; sent as a signed 32-bit value
  HttpClient miningInfoClient_;
  HttpClient submitClient_;
};

// The body of a reply, or why it could not be read.
Result<std::string> readResponseBody(const HttpResponse& resp);

// The request body with the values of "farmer_private_key" and "security_key"
// (at any depth) replaced by kMaskText, for the trace line.
std::string MaskedBody(const nlohmann::ordered_json& body);

// Makes the process's node client (once; later calls return the first one).
JsonRpc& InitJsonRpc(const config::Config& cfg);

}  // namespace kestrane::miner
