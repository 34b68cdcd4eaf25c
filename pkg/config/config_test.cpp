/*
 * Checks the order GetAuthorizationToken follows: a non-empty token comes back unchanged, else any
 * credentials give "Basic " and their encoding, else empty.
 */
#include "pkg/config/config.h"

#include "gtest/gtest.h"

namespace kestrane::config {
namespace {

TEST(GetAuthorizationToken, TokenThenBasicThenEmpty) {
  struct Case {
    std::string user, pass, token, want;
  } cases[] = {
      {"", "", "", ""},
      {"", "", "Bearer abc", "Bearer abc"},
      {"alice", "secret", "tok en", "tok en"},  // the token wins, as written
      {"alice", "secret", "", "Basic YWxpY2U6c2VjcmV0"},
      {"alice", "", "", "Basic YWxpY2U6"},
      {"", "pw", "", "Basic OnB3"},
      {"a", "b", "", "Basic YTpi"},
      {"us\xc3\xa9r", "p:w", "", "Basic dXPDqXI6cDp3"},
  };
  // A fresh Config for each case, so no field carries over from the case before.
  for (const Case& c : cases) {
    Config cfg;
    cfg.Rpc.Username = c.user;
    cfg.Rpc.Password = c.pass;
    cfg.Rpc.Token = c.token;
    // The streamed user/pass/token triple names the failing case.
    EXPECT_EQ(cfg.GetAuthorizationToken(), c.want) << c.user << "/" << c.pass << "/" << c.token;
  }
}

}  // namespace
}  // namespace kestrane::config
