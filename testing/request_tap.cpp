/*
 * Relays each TCP connection accepted on a loopback port to a loopback target port, recording the
 * head of every HTTP request passing from client to target. The acceptor thread starts one relay
 * thread per connection; each relay connects to the target, polls both sockets, forwards bytes
 * both ways, and feeds client bytes to keepHeads, which splits heads off and skips bodies by
 * Content-Length. mu_ guards stopping_, open_, relays_ and heads_. Stop shuts down every socket so
 * blocked calls return, then joins the acceptor before the relays.
 */
#include "testing/request_tap.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <stdexcept>
#include <string_view>

namespace kestrane::testkit {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// MSG_NOSIGNAL makes a closed peer fail the send with an error instead of raising SIGPIPE; partial
// sends are continued until all n bytes are out.
bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Only text ended by CRLF becomes a line, so a caller must pass the final header line with its
// CRLF.
std::vector<std::string> Lines(std::string_view head) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t end; (end = head.find("\r\n", at)) != std::string_view::npos; at = end + 2) {
    out.emplace_back(head.substr(at, end - at));
  }
  return out;
}

// The value of Content-Length among the header lines; 0 when absent.
size_t ContentLength(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    const size_t colon = l.find(':');
    if (colon == std::string::npos) continue;
    std::string name = l.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // The first matching line wins; the name is compared case-insensitively, and stoul skips the
    // spaces after the colon.
    if (name == "content-length") return std::stoul(l.substr(colon + 1));
  }
  return 0;
}

}  // namespace

RequestTap::RequestTap(int port, int targetPort) : targetPort_(targetPort) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = Loopback(port);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    if (listenFd_ >= 0) ::close(listenFd_);
    throw std::runtime_error("request tap: cannot listen on 127.0.0.1");
  }
  // Reads back the bound port, which is the only way to learn it when port was 0.
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

RequestTap::~RequestTap() { Stop(); }

void RequestTap::Stop() {
  std::vector<std::thread> relays;
  {
    std::lock_guard lock(mu_);
    // A second call returns here, so the destructor after an explicit Stop does nothing more.
    if (stopping_) return;
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined before relays_ is taken, so no relay thread can be added after the swap.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mu_);
    relays.swap(relays_);
  }
  for (std::thread& t : relays) t.join();
  ::close(listenFd_);
}

std::vector<std::vector<std::string>> RequestTap::Heads() const {
  std::lock_guard lock(mu_);
  return heads_;
}

void RequestTap::acceptLoop() {
  for (;;) {
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Saved before locking, which may change errno.
    const int err = errno;
    std::lock_guard lock(mu_);
    if (client < 0 || stopping_) {
      if (client >= 0) ::close(client);
      if (stopping_ || (err != EINTR && err != ECONNABORTED)) return;
      continue;
    }
    open_.insert(client);
    relays_.emplace_back([this, client] { relay(client); });
  }
}

// pending holds client bytes not yet parsed; bodyLeft carries the body bytes still to skip across
// calls. For "GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", the two lines are kept, bodyLeft
// becomes 3, and the next pass erases "abc".
void RequestTap::keepHeads(std::string& pending, size_t& bodyLeft) {
  for (;;) {
    if (bodyLeft > 0) {
      const size_t n = std::min(bodyLeft, pending.size());
      pending.erase(0, n);
      bodyLeft -= n;
      if (bodyLeft > 0) return;
    }
    const size_t end = pending.find("\r\n\r\n");
    if (end == std::string::npos) return;
    std::vector<std::string> head = Lines(std::string_view(pending).substr(0, end + 2));
    bodyLeft = ContentLength(head);
    pending.erase(0, end + 4);
    std::lock_guard lock(mu_);
    heads_.push_back(std::move(head));
  }
}

void RequestTap::relay(int client) {
  const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(targetPort_);
  bool ok = target >= 0 && ::connect(target, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (ok) {
    std::lock_guard lock(mu_);
    // Checked under the lock so a target opened after Stop's shutdown sweep is not left running
    // unseen.
    if (stopping_) {
      ok = false;
    } else {
      open_.insert(target);
    }
  }
  std::string pending;
  size_t bodyLeft = 0;
  char buf[16384];
  while (ok) {
    pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      keepHeads(pending, bodyLeft);
      if (!SendAll(target, buf, static_cast<size_t>(n))) break;
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::recv(target, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (!SendAll(client, buf, static_cast<size_t>(n))) break;
    }
  }
  // Descriptors leave open_ before they close, so Stop never shuts down a reused number.
  std::lock_guard lock(mu_);
  open_.erase(client);
  ::close(client);
  if (target >= 0) {
    open_.erase(target);
    ::close(target);
  }
}

}  // namespace kestrane::testkit
