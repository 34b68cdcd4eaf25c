// fake-decompressor: the stand-in decompression server as a process, for
// end-to-end runs. Prints "listening <address>" once it accepts calls (and
// writes the address to --address-file when given) and runs until SIGINT or
// SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testing/grpc/fake_decompressor.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fake-decompressor [--truth FILE] [--port N] [--address-file FILE] [--tag TEXT]\n"
               "                         [--delay-ms N]\n"
               "                         [--fail-code N] [--qualities-result N] [--proof-result N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string truth, tag, addressFile;
  int port = 0;
  long delayMs = 0;
  int failCode = 0;
  bool forceQualities = false, forceProof = false;
  int qualitiesResult = 0, proofResult = 0;
  // Every flag takes a value, so a flag at the end of the line or any unknown word prints usage
  // and exits with 2.
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    if (a == "--truth") {
      truth = v;
    } else if (a == "--port") {
      // atoi and atol give 0 for non-numeric text, so a bad --port asks for a free port and a bad
      // --delay-ms or --fail-code leaves that knob off.
      port = std::atoi(v);
    } else if (a == "--address-file") {
      addressFile = v;
    } else if (a == "--tag") {
      tag = v;
    } else if (a == "--delay-ms") {
      delayMs = std::atol(v);
    } else if (a == "--fail-code") {
      failCode = std::atoi(v);
    } else if (a == "--qualities-result") {
      forceQualities = true;
      qualitiesResult = std::atoi(v);
    } else if (a == "--proof-result") {
      forceProof = true;
      proofResult = std::atoi(v);
    } else {
      return Usage();
    }
  }

  // Block the signals before any gRPC thread starts, so sigwait sees them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Threads created later inherit this mask, so both signals stay pending until the sigwait below
  // takes them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  kestrane::testkit::FakeDecompressor server(tag);
  // Ground truth is optional; without it, calls that are not forced answer result 0.
  if (!truth.empty()) {
    std::string error;
    if (!server.LoadGroundTruth(truth, &error)) {
      std::fprintf(stderr, "fake-decompressor: %s\n", error.c_str());
      return 1;
    }
  }
  if (delayMs > 0) server.SetDelay(std::chrono::milliseconds(delayMs));
  // Code 0 is OK in gRPC, so it means no forced failure.
  if (failCode != 0) server.FailWith(static_cast<grpc::StatusCode>(failCode), "fake failure");
  // Forced replies carry no values: x1 and x2 are 0 and the proof list is empty.
  if (forceQualities) server.SetQualitiesReply(qualitiesResult, 0, 0);
  if (forceProof) server.SetProofReply(proofResult, 0);
  if (!server.Start(port)) {
    std::fprintf(stderr, "fake-decompressor: cannot listen on port %d\n", port);
    return 1;
  }
  if (!addressFile.empty()) {
    // Written whole under another name, then renamed, so a reader never sees half of it.
    const std::string tmp = addressFile + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr || std::fputs(server.Address().c_str(), f) < 0 || std::fclose(f) != 0 ||
        std::rename(tmp.c_str(), addressFile.c_str()) != 0) {
      std::fprintf(stderr, "fake-decompressor: cannot write %s\n", addressFile.c_str());
      return 1;
    }
  }
  // Printed only after the server listens and the address file is in place, and flushed so a
  // reader on a pipe sees it at once.
  std::printf("listening %s\n", server.Address().c_str());
  std::fflush(stdout);

  int sig = 0;
  // Blocks until SIGINT or SIGTERM arrives; Stop then ends calls before the counts are printed.
  sigwait(&set, &sig);
  server.Stop();
  std::fprintf(stderr, "fake-decompressor %s: %llu qualities and %llu proof calls\n", tag.c_str(),
               static_cast<unsigned long long>(server.QualitiesCalls()),
               static_cast<unsigned long long>(server.ProofCalls()));
  return 0;
}
