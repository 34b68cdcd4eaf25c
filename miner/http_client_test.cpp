#include "miner/http_client.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane::miner {
namespace {

// The banner hides every password libcurl would send, and all of what may be
// one where libcurl cannot read the URL; a URL with nothing to hide is kept
// exactly as the operator wrote it.
TEST(HideUrlPassword, HidesWhatLibcurlWouldSendAsThePassword) {
  struct Case {
    std::string url, shown;
  } cases[] = {
      {"http://farmer:S3cretPass@127.0.0.1:1", "http://farmer:xxxxx@127.0.0.1:1/"},
      {"https://u:p%40ss@node.example:8443/rpc?x=1#f", "https://u:xxxxx@node.example:8443/rpc?x=1#f"},
      {"http://u:a:b@h", "http://u:xxxxx@h/"},  // the first ':' ends the user name
      // libcurl takes one to three slashes, and guesses a missing scheme.
      {"http:/u:Zq9@h:1", "http://u:xxxxx@h:1/"},
      {"HTTP:///u:Zq9@h:1", "http://u:xxxxx@h:1/"},
      {"u:Zq9@h:1", "http://u:xxxxx@h:1/"},
      {"http://u:Zq9@h/x@y", "http://u:xxxxx@h/x@y"},  // an '@' in the path
      // Refused by libcurl: from the scheme to the last '@'.
      {"http://u:Zq@9x@h:1", "http://xxxxx@h:1"},
      {"http://u:Zq/9x@h:1", "http://xxxxx@h:1"},
      {"u:Zq@9x@h:1", "xxxxx@h:1"},
      // Nothing to hide: printed exactly as before.
      {"http://127.0.0.1:3332", "http://127.0.0.1:3332"},
      {"http://farmer@127.0.0.1:1/", "http://farmer@127.0.0.1:1/"},
      {"http://farmer:@127.0.0.1:1/", "http://farmer:@127.0.0.1:1/"},
      {"http://h/p?u:p@q", "http://h/p?u:p@q"},  // an '@' past the authority is no login
      {"h/x?r=http://u:p@q", "h/x?r=http://u:p@q"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const std::string shown = HideUrlPassword(c.url);
    EXPECT_EQ(shown, c.shown) << c.url;
    for (const char* part : {"S3cretPass", "p%40ss", "Zq", "9x"}) {
      EXPECT_EQ(shown.find(part), std::string::npos) << c.url << " shows " << part;
    }
  }
  // Messages hide the same password.
  EXPECT_EQ(RedactUrl(cases[0].url), "http://farmer:xxxxx@127.0.0.1:1/");
}

}  // namespace
}  // namespace kestrane::miner
