// The node client's error values and the node's JSON-RPC error record.
#pragma once

#include <cstdint>
#include <string>

#include "pkg/errors/errors.h"

namespace kestrane::miner {

// Status errors in the "rpc error: code = %s desc = %s" form.
extern const Error errUnauthenticated;   // Unauthenticated (16)
extern const Error errPermissionDenied;  // PermissionDenied (7)
extern const Error errBadRequest;        // InvalidArgument (3)
extern const Error errNotFoundData;      // NotFound (5)
extern const Error errBadMiningInfo;     // "bad mining info"

// The "error" object of a JSON-RPC reply.
class RawRpcError {
 public:
  RawRpcError(int64_t code, std::string message) : code_(code), message_(std::move(message)) {}
  int64_t Code() const { return code_; }
  const std::string& Message() const { return message_; }
  // "message(code)", for example "Method not found(-32601)".
  std::string Error() const;
  kestrane::Error AsError() const { return kestrane::Error::New(Error()); }

 private:
  int64_t code_;
  std::string message_;
};

}  // namespace kestrane::miner
