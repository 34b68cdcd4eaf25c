#include "miner/http_client.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane::miner {
namespace {

// The banner's form hides the same password that messages hide, and keeps the
// rest of the URL exactly as the operator wrote it.
TEST(HideUrlPassword, HidesThePasswordAndKeepsTheRest) {
  struct Case {
    std::string url, shown;
  } cases[] = {
      {"http://farmer:S3cretPass@127.0.0.1:1", "http://farmer:xxxxx@127.0.0.1:1"},
      {"https://u:p%40ss@node.example:8443/rpc?x=1#f", "https://u:xxxxx@node.example:8443/rpc?x=1#f"},
      {"farmer:pw@10.0.0.1:3332", "farmer:xxxxx@10.0.0.1:3332"},  // libcurl guesses the scheme
      {"http://u:a:b@h", "http://u:xxxxx@h"},                      // the first ':' ends the user name
      // Nothing to hide: printed exactly as before.
      {"http://127.0.0.1:3332", "http://127.0.0.1:3332"},
      {"http://farmer@127.0.0.1:1/", "http://farmer@127.0.0.1:1/"},
      {"http://farmer:@127.0.0.1:1/", "http://farmer:@127.0.0.1:1/"},
      {"http://h/p?u:p@q", "http://h/p?u:p@q"},  // an '@' past the authority is no login
      {"h/x?r=http://u:p@q", "h/x?r=http://u:p@q"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HideUrlPassword(c.url), c.shown) << c.url;
  // Messages hide the same password.
  EXPECT_EQ(RedactUrl(cases[0].url), "http://farmer:xxxxx@127.0.0.1:1/");
}

}  // namespace
}  // namespace kestrane::miner
