// The configuration record, filled once from the YAML file at start-up and
// read-only afterwards (every thread reads it without a lock).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrane::config {

// The node endpoint used when the configuration names none.
inline constexpr const char* kDefaultNodeUrl = "http://127.0.0.1:3332";

struct RpcConfig {
  std::string Url;       // "url": the node's JSON-RPC endpoint
  std::string Username;  // "username"
  std::string Password;  // "password"
  std::string Token;     // "token": complete Authorization value, wins over user name and password
};

struct LogConfig {
  std::string Level;  // "level": error, warn, info, debug, trace; empty means info
  std::string File;   // "file": file name inside ./log; empty means no log file
};

struct GRPCConfig {
  std::string Host;  // "host"
  int64_t Port = 0;  // "port"
};

struct BladebitConfig {
  std::vector<std::string> Servers;  // "servers": decompression server dial targets
  GRPCConfig GRPC;                   // "grpc"
  std::string Devices;               // "devices"
  int32_t Thread = 0;                // "thread"
  int32_t CpuOffset = 0;             // "cpuOffset"
  int32_t DisableCpuAffinity = 0;    // "disableCpuAffinity"
  int32_t ContextCount = 0;          // "contextCount"
};

struct Config {
  std::vector<std::string> Path;                  // "path": plot directories, one space each
  RpcConfig Rpc;                                  // "rpc"
  LogConfig Log;                                  // "log"
  std::map<std::string, std::string> FarmerKey;   // "farmerKey": public key hex -> private key text
  std::vector<std::string> FarmerPrivateKey;      // "farmerPrivateKey": mnemonics or private keys
  BladebitConfig Bladebit;                        // "bladebit"

  // The Authorization header value for the node: the token as written, else
  // "Basic " + base64(username ":" password), else empty.
  std::string GetAuthorizationToken() const;
};

}  // namespace kestrane::config
