// fake-node: the stand-in node as a process, for end-to-end tests and demos.
//
//   fake-node [--port N] [--port-file PATH] [--submissions PATH]
//             [--challenge HEX] [--height N] [--difficulty N] [--epoch N]
//             [--filter-bits N] [--scan-iterations N]
//
// Prints its URL ("http://127.0.0.1:PORT/") as the first line on standard
// output and serves until interrupted or terminated. Each proof submission's
// raw body is appended as one line to the submissions file. While running,
// the JSON-RPC methods "fake_setMiningInfo" (params: members of the mining
// information to set) and "fake_script" (params: one scripted reply, see
// fake_node.cpp) change what it answers.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "testing/fake_node.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "fake-node: %s\n"
               "usage: fake-node [--port N] [--port-file PATH] [--submissions PATH] [--challenge HEX]\n"
               "                 [--height N] [--difficulty N] [--epoch N] [--filter-bits N]\n"
               "                 [--scan-iterations N]\n",
               why);
  return 2;
}

bool parseInt(const std::string& s, long long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool parseUint(const std::string& s, unsigned long long* out) {
  if (s.empty() || s[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtoull(s.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  // Block the stop signals before any thread starts, then wait for them here.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  int port = 0;
  std::string portFile, submissions;
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage("stand-in node");
      return 0;
    }
    if (i + 1 >= argc) return usage("missing value");
    std::string value = argv[++i];
    long long n = 0;
    unsigned long long u = 0;
    if (arg == "--port") {
      if (!parseInt(value, &n) || n < 0 || n > 65535) return usage("bad --port");
      port = static_cast<int>(n);
    } else if (arg == "--port-file") {
      portFile = value;
    } else if (arg == "--submissions") {
      submissions = value;
    } else if (arg == "--challenge") {
      fields["challenge"] = value;
    } else if (arg == "--difficulty") {
      if (!parseUint(value, &u)) return usage("bad --difficulty");
      fields["difficulty"] = u;
    } else if (arg == "--height" || arg == "--epoch" || arg == "--filter-bits" ||
               arg == "--scan-iterations") {
      if (!parseInt(value, &n)) return usage("bad number");
      std::string name(arg.substr(2));
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      fields[name] = n;
    } else {
      return usage("unknown option");
    }
  }

  try {
    kestrane::testkit::FakeNode node(port);
    for (auto& [k, v] : fields.items()) node.SetMiningInfoField(k, v);
    if (!submissions.empty()) node.SetSubmissionFile(submissions);
    if (!portFile.empty()) {
      std::ofstream f(portFile + ".tmp");
      f << node.Port() << '\n';
      f.close();
      std::rename((portFile + ".tmp").c_str(), portFile.c_str());
    }
    std::printf("%s\n", node.Url().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    node.Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-node: %s\n", e.what());
    return 1;
  }
  return 0;
}
