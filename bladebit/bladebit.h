// Records for decompressing on the local machine: a request queue shared by
// decompressor contexts of the loaded library. Nothing in the miner uses them
// yet; start-up farms compressed plots through the remote servers only.
#pragma once

#include <any>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "pkg/errors/errors.h"
#include "prover/green_reaper.h"

namespace kestrane::bladebit {

struct DecompressorRequest;

// A queue of requests, shared between the producer and the contexts.
struct RequestQueue {
  std::mutex mu;
  std::deque<std::shared_ptr<DecompressorRequest>> items;
};

struct DecompressorRequest {
  std::any Value;
  std::shared_ptr<std::promise<void>> Ch;  // signalled when the request is done
  kestrane::Error Error;
};

struct DecompressorContext {
  GreenReaperContext* ctx = nullptr;
  std::shared_ptr<RequestQueue> ch;

  void run();
};

struct Bladebit {
  std::shared_ptr<RequestQueue> ch;
  std::vector<std::shared_ptr<DecompressorContext>> ctxList;

  kestrane::Error LoadLib();
};

Bladebit& defaultBladebit();
// "no cuda devices"
const kestrane::Error& errNoCudaDevices();

}  // namespace kestrane::bladebit
