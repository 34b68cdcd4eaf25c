// Relays TCP connections from a port of its own to a port on 127.0.0.1 and keeps
// the head of every HTTP request that passes, exactly as sent: the stand-in
// node's HTTP parser drops what a test may need to see (a header with an empty value).
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrane::testkit {

class RequestTap {
 public:
  // Listens on 127.0.0.1 at port (0: an ephemeral one) and relays to targetPort.
  RequestTap(int port, int targetPort);
  ~RequestTap();
  RequestTap(const RequestTap&) = delete;
  RequestTap& operator=(const RequestTap&) = delete;

  int Port() const { return port_; }
  // The request line and header lines of each request, in arrival order, each
  // line without its CRLF.
  std::vector<std::vector<std::string>> Heads() const;
  // Ends every relayed connection and stops listening (idempotent).
  void Stop();

 private:
  void acceptLoop();
  void relay(int client);
  void keepHeads(std::string& pending, size_t& bodyLeft);

  int listenFd_ = -1;
  int port_ = 0;
  int targetPort_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  bool stopping_ = false;
  std::set<int> open_;  // descriptors of live relays, shut down by Stop
  std::vector<std::thread> relays_;
  std::vector<std::vector<std::string>> heads_;
};

}  // namespace kestrane::testkit
