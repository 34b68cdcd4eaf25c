#include "miner/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <optional>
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

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A URL as libcurl reads it.
class ParsedUrl {
 public:
  ParsedUrl(const std::string& url, unsigned int flags) : u_(curl_url()) {
    ok_ = u_ != nullptr && curl_url_set(u_.get(), CURLUPART_URL, url.c_str(), flags) == CURLUE_OK;
  }
  bool ok() const { return ok_; }

  // The password libcurl would send, if the URL has one.
  std::optional<std::string> Password() const {
    char* pw = nullptr;
    if (curl_url_get(u_.get(), CURLUPART_PASSWORD, &pw, 0) != CURLUE_OK || pw == nullptr) return std::nullopt;
    std::string out = pw;
    curl_free(pw);
    return out;
  }

  // The URL in libcurl's form with its password replaced by "xxxxx"; empty
  // when libcurl cannot write it.
  std::string WithHiddenPassword() {
    if (Password()) curl_url_set(u_.get(), CURLUPART_PASSWORD, "xxxxx", 0);
    char* text = nullptr;
    if (curl_url_get(u_.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return "";
    std::string out = text;
    curl_free(text);
    return out;
  }

 private:
  std::unique_ptr<CURLU, CurlUrlDeleter> u_;
  bool ok_ = false;
};

// Where the part after a URL's scheme starts: past "scheme:" and its slashes,
// or 0 when the URL starts with no scheme followed by a '/' (libcurl then
// guesses one).
size_t AfterScheme(const std::string& url) {
  size_t i = 0;
  while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) != 0 || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  if (i == 0 || i + 1 >= url.size() || url[i] != ':' || url[i + 1] != '/') return 0;
  i += 1;
  while (i < url.size() && url[i] == '/') ++i;
  return i;
}

}  // namespace

std::string RedactUrl(const std::string& url) {
  ParsedUrl u(url, 0);
  return u.ok() ? u.WithHiddenPassword() : "";
}

std::string HideUrlPassword(const std::string& url) {
  // Read as the request reads it: a missing scheme guessed, any scheme taken.
  ParsedUrl u(url, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  if (u.ok()) {
    const std::optional<std::string> password = u.Password();
    if (!password || password->empty()) return url;
    if (std::string shown = u.WithHiddenPassword(); !shown.empty()) return shown;
  }
  // libcurl cannot read it, so where a password ends is unknown: an '@' in it
  // may be the operator's, so hide all the login could span.
  const size_t lastAt = url.rfind('@');
  if (lastAt == std::string::npos) return url;
  const size_t start = std::min(AfterScheme(url), lastAt);
  return url.substr(0, start) + "xxxxx" + url.substr(lastAt);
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
