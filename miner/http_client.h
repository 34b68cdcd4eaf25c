// A small HTTP POST client over libcurl. Easy handles are not thread-safe, so
// each client keeps a mutex-guarded pool of them; a handle returned to the
// pool keeps its connection open for the next request (keep-alive).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/errors/errors.h"

namespace kestrane::miner {

// Initialises libcurl once for the process; main calls it before any thread
// starts. Clients call it too, so a forgotten call only costs thread safety.
void InitHttp();

struct HttpResponse {
  long status = 0;           // 0 when no reply arrived
  std::string body;          // decoded (gzip, deflate, br)
  Error transportError;      // set when no reply arrived (no status)
  Error bodyError;           // set when a reply arrived but its body could not be read
};

class HttpClient {
 public:
  // A largest reply body; a longer one is a body read error.
  static constexpr std::size_t kMaxBody = 16u << 20;

  struct Options {
    std::chrono::milliseconds total{0};    // whole request; 0 means none
    std::chrono::milliseconds connect{0};  // connection set-up; 0 means libcurl's default
  };

  explicit HttpClient(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POSTs body to url with the given header lines ("Name: value", or "Name;"
  // for an empty value), advertising and decoding gzip, deflate and br. Only
  // http and https are used and redirects are not followed.
  HttpResponse Post(const std::string& url, const std::string& body,
                    const std::vector<std::string>& headers);

 private:
  struct Handle;
  std::unique_ptr<Handle> acquire();
  void release(std::unique_ptr<Handle> h);

  Options options_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Handle>> idle_;
};

// The URL as it may be shown in a message: without a password.
std::string RedactUrl(const std::string& url);

// The URL for the banner. Where libcurl reads a password in it (guessing a
// missing scheme, as a request does), RedactUrl's form of it; where libcurl
// cannot read it, the URL with everything from the end of its scheme to its
// last '@' replaced by "xxxxx". Any other URL comes back as written.
std::string HideUrlPassword(const std::string& url);

}  // namespace kestrane::miner
