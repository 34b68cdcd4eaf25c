/*
 * Builds the node's Authorization header value from the RPC settings, base64-encoding the
 * credentials through OpenSSL.
 */
#include "pkg/config/config.h"

#include <openssl/evp.h>

namespace kestrane::config {
namespace {

std::string Base64(const std::string& in) {
  // Four characters for each started group of three bytes, plus room for the NUL that
  // EVP_EncodeBlock writes; for example, 5 bytes give 4 * 2 + 1 = 9.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string Config::GetAuthorizationToken() const {
  if (!Rpc.Token.empty()) return Rpc.Token;
  if (Rpc.Username.empty() && Rpc.Password.empty()) return "";
  return "Basic " + Base64(Rpc.Username + ":" + Rpc.Password);
}

}  // namespace kestrane::config
