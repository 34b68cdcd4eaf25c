#include "miner/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

namespace kestrane::miner {

namespace {

constexpr std::size_t kMaxIdleHandles = 4;

struct Sink {
  std::string body;
  bool tooLarge = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->body.size() + n > HttpClient::kMaxBody) {
    sink->tooLarge = true;
    return 0;  // aborts the transfer
  }
  sink->body.append(data, n);
  return n;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

void InitHttp() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(Options options) : options_(options) { InitHttp(); }

HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient::Handle> HttpClient::acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  auto h = std::make_unique<Handle>();
  h->curl = curl_easy_init();
  if (h->curl == nullptr) return nullptr;
  return h;
}

void HttpClient::release(std::unique_ptr<Handle> h) {
  std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(h));
}

std::string RedactUrl(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return "";
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* pw = nullptr;
    if (curl_url_get(u, CURLUPART_PASSWORD, &pw, 0) == CURLUE_OK) {
      curl_free(pw);
      curl_url_set(u, CURLUPART_PASSWORD, "xxxxx", 0);
    }
    char* text = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
      out = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(u);
  return out;
}

std::string HideUrlPassword(const std::string& url) {
  // The user information is read the way libcurl reads it: the authority ends
  // at the first '/', '?' or '#', the login at its first '@', the user name at
  // the login's first ':'. A URL without a scheme is a host, as libcurl guesses.
  const size_t schemeEnd = url.find("://");
  const bool hasScheme = schemeEnd != std::string::npos && url.find_first_of("/?#") == schemeEnd + 1;
  const size_t start = hasScheme ? schemeEnd + 3 : 0;
  const size_t authorityEnd = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.find('@', start);
  if (at == std::string::npos || at >= authorityEnd) return url;
  const size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon + 1 >= at) return url;
  return url.substr(0, colon + 1) + "xxxxx" + url.substr(at);
}

HttpResponse HttpClient::Post(const std::string& url, const std::string& body,
                              const std::vector<std::string>& headers) {
  HttpResponse resp;
  auto failure = [&](const std::string& detail) {
    std::string shown = RedactUrl(url);
    return shown.empty() ? Errorf("Post: %s", detail) : Errorf("Post \"%s\": %s", shown, detail);
  };

  std::unique_ptr<Handle> h = acquire();
  if (!h) {
    resp.transportError = failure("cannot make an HTTP handle");
    return resp;
  }
  CURL* c = h->curl;
  curl_easy_reset(c);  // keeps the live connections

  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const auto& line : headers) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) {
      resp.transportError = failure("out of memory");
      return resp;
    }
    list.release();
    list.reset(next);
  }
  // libcurl would otherwise ask for "100 Continue" before a larger body.
  curl_slist* next = curl_slist_append(list.get(), "Expect:");
  if (next != nullptr) {
    list.release();
    list.reset(next);
  }

  Sink sink;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect.count()));
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (rc == CURLE_OK) rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  // Leave no pointers into this frame behind in the pooled handle.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);

  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    if (sink.tooLarge) detail = "response body too large";
    if (resp.status == 0) {
      resp.transportError = failure(detail);
    } else {
      resp.bodyError = Error::New(detail);
    }
    // A broken transfer leaves its connection unusable; do not pool the handle.
    return resp;
  }
  resp.body = std::move(sink.body);
  release(std::move(h));
  return resp;
}

}  // namespace kestrane::miner
