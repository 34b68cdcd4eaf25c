// Entry point: command line, banner, configuration, logging, then the start-up
// steps of the other modules, then a wait for interrupt or terminate.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "export/export.h"
#include "miner/http_client.h"
#include "miner/json_rpc.h"
#include "miner/miner.h"
#include "pkg/config/config.h"
#include "pkg/log/log.h"
#include "pkg/plots/bridge.h"
#include "rpc/client/client.h"
#include "utils/descriptors.h"
#include "utils/flags.h"
#include "utils/signals.h"
#include "utils/utils.h"

namespace {

using kestrane::config::Config;
namespace logging = kestrane::logging;

struct Options {
  std::string configPath;
  bool exportMode = false;
};

// Runs from the executable's pre-initialisers, before any library's static
// set-up: the RPC libraries make an event descriptor before main.
void OpenMissingStandardDescriptors(int, char**, char**) {
  kestrane::utils::OpenMissingStandardDescriptors("/dev/null");
}
[[gnu::section(".preinit_array"), gnu::used]] constexpr auto kOpenMissingStandardDescriptors =
    &OpenMissingStandardDescriptors;

// Ends the process without running static destructors: other threads may
// still be using process-wide objects.
[[noreturn]] void ExitProcess(int status) {
  logging::Close();
  logging::Finish();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

// One console line, flushed at once so it keeps its place among log lines
// when standard output is a pipe.
void ConsoleLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Options ParseCommandLine(int argc, char** argv) {
  kestrane::utils::FlagSet flags(argc > 0 && argv[0] != nullptr ? argv[0] : "kestrane-miner");
  std::string& configPath = flags.String("config", "config.yaml", "configuration file");
  bool& exportMode = flags.Bool("export", false, "export farmer private");
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (flags.Parse(args)) {
    case kestrane::utils::FlagSet::Outcome::Ok:
      break;
    case kestrane::utils::FlagSet::Outcome::Help:
      std::fputs(flags.Usage().c_str(), stderr);
      ExitProcess(0);
    case kestrane::utils::FlagSet::Outcome::Error:
      std::fputs((flags.message() + "\n" + flags.Usage()).c_str(), stderr);
      ExitProcess(2);
  }
  return Options{configPath, exportMode};
}

// Export mode: reads a mnemonic from standard input and prints the farmer key
// pair derived from it. Returns the exit status.
int RunExportMode() { return kestrane::exporter::RunExportMode(); }

void PrintBanner() {
  ConsoleLine("Kestrane miner");
  ConsoleLine("Version:  v1.1.0 2");
  ConsoleLine("Build time:  2023-11-25-07:29:46 GMT");
}

// The configuration lives until the process ends; every thread reads it.
Config& LoadConfigOrExit(const std::string& path) {
  Config& cfg = *new Config();
  if (kestrane::Error err = kestrane::utils::LoadConfigFromFile(path, cfg)) {
    std::fputs(logging::Sprintf("load config fail, error %v", err).c_str(), stdout);
    ExitProcess(1);
  }
  return cfg;
}

void ApplyDefaultEndpoint(Config& cfg) {
  if (cfg.Rpc.Url.empty()) cfg.Rpc.Url = kestrane::config::kDefaultNodeUrl;
  ConsoleLine("Wallet address " + kestrane::miner::HideUrlPassword(cfg.Rpc.Url));
}

// Every configured text that no log line may show: the farmer private keys
// (also the ones derived from mnemonics, once the key map is complete), the
// node password and a node token long enough to be one.
void RegisterSecrets(const Config& cfg) {
  constexpr size_t kMinTokenSecret = 8;
  for (const std::string& key : cfg.FarmerPrivateKey) logging::AddSecretKey(key);
  for (const auto& [publicKey, privateKey] : cfg.FarmerKey) logging::AddSecretKey(privateKey);
  logging::AddSecretText(cfg.Rpc.Password);
  if (cfg.Rpc.Token.size() >= kMinTokenSecret) logging::AddSecretText(cfg.Rpc.Token);
}

// Adds the pairs derived from "farmerPrivateKey" to the farmer key map; runs
// before InitLog, so its error lines go to standard error.
void CompleteFarmerKeyMap(Config& cfg) { kestrane::exporter::CompleteFarmerKeyMap(cfg); }

// Wires the prover's log, qualities and proof callbacks to the miner side.
void RegisterProverCallbacks() { kestrane::plots::SetCallback(); }

void RequireDecompressionServers(const Config& cfg) {
  if (cfg.Bladebit.Servers.empty()) {
    logging::LogError("arm device is not supported");
    ExitProcess(1);
  }
}

// Dials every decompression server and installs the request handlers; a
// failure logs "Failed to start bladebit client %v" and ends with status 1.
void StartDecompressionClient(const Config& cfg) {
  if (kestrane::Error err = kestrane::client::defaultClient().Init(cfg.Bladebit.Servers)) {
    logging::LogError("Failed to start bladebit client %v", err);
    ExitProcess(1);
  }
}

// Makes the process's node client, builds the plot spaces and starts the node
// poll; returns once they run. The miner lives until the process ends. A
// thread that cannot start ends the process with status 1, after its line.
void StartMiner(Config& cfg) {
  kestrane::miner::JsonRpc& rpc = kestrane::miner::InitJsonRpc(cfg);
  static kestrane::miner::Miner& miner = *new kestrane::miner::Miner({
      .fetch = [&rpc] { return rpc.GetMiningInfo(); },
      .submit = [&rpc](const kestrane::entity::SubmitProof& proof) { rpc.Submit(proof); },
  });
  if (miner.Start(cfg)) ExitProcess(1);
}

[[noreturn]] void WaitForSignalAndExit() {
  int sig = kestrane::utils::WaitForTerminationSignal();
  // Closed in the same step, so no other thread's line follows it anywhere.
  logging::WriteLastAndClose(logging::Level::Info,
                             logging::Sprintf("Received signal %v", kestrane::utils::SignalName(sig)));
  ExitProcess(0);
}

}  // namespace

int main(int argc, char** argv) {
  // A parent may start the miner with them blocked; every thread started
  // from here on inherits the mask.
  kestrane::utils::UnblockTerminationSignals();
  // A closed pipe must not end the process; interrupt and terminate keep
  // their default effect until the wait at the end.
  std::signal(SIGPIPE, SIG_IGN);
  // libcurl's global set-up is not thread-safe: do it before any thread starts.
  kestrane::miner::InitHttp();
  logging::Configure(logging::ProcessOptions());

  Options opts = ParseCommandLine(argc, argv);
  if (opts.exportMode) ExitProcess(RunExportMode());

  PrintBanner();
  Config& cfg = LoadConfigOrExit(opts.configPath);
  ApplyDefaultEndpoint(cfg);
  RegisterSecrets(cfg);
  CompleteFarmerKeyMap(cfg);
  RegisterSecrets(cfg);
  logging::InitLog(cfg.Log.Level, cfg.Log.File);
  // The prover writes lines of its own to std::cout; they must not wait on a stalled reader either.
  std::cout.rdbuf(logging::ConsoleStreamBuf());
  RegisterProverCallbacks();
  RequireDecompressionServers(cfg);
  StartDecompressionClient(cfg);
  StartMiner(cfg);
  WaitForSignalAndExit();
}
