/*
 * Defines the node client's fixed error values, four in gRPC status text form and one plain, and
 * renders a JSON-RPC error record as its message followed by its code.
 */
#include "miner/errors.h"

#include "pkg/log/format.h"
#include "pkg/log/log.h"

namespace kestrane::miner {

namespace {

// For example, ("NotFound", "not found data") gives "rpc error: code = NotFound desc = not found
// data".
Error statusError(const char* codeName, const char* message) {
  return Errorf("rpc error: code = %s desc = %s", codeName, message);
}

}  // namespace

const Error errUnauthenticated = statusError("Unauthenticated", "unauthenticated");
const Error errPermissionDenied = statusError("PermissionDenied", "permission denied");
const Error errBadRequest = statusError("InvalidArgument", "bad request");
const Error errNotFoundData = statusError("NotFound", "not found data");
const Error errBadMiningInfo = Error::New("bad mining info");

std::string RawRpcError::Error() const {
  // The message is the node's own text: quoted in part only.
  return logging::PeerText(message_) + "(" + std::to_string(code_) + ")";
}

}  // namespace kestrane::miner
