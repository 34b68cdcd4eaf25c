/*
 * Loads a decompressor library with dlopen, lets its grPopulateApi write function pointers into
 * the exported ten-entry table, and forwards C calls to those entries by index. Until a load fills
 * the table, each forwarder finds a null entry and returns 0 or nothing. Every forwarder catches
 * all exceptions so none crosses the C boundary. Only entry 4 reports what it caught, through the
 * prover's log callback and standard output.
 */
#include "prover/green_reaper.h"

#include <dlfcn.h>

#include <exception>
#include <iostream>
#include <string>

#include "prover/exception_boundary.h"
#include "prover/flat.h"

extern "C" {
GreenReaperEntry GreenReaperApi[10] = {};
}

static_assert(sizeof(GreenReaperApi) == 80, "ten entries of one 64-bit machine word");

namespace {

// Passed to the library's populate call together with the table's byte size, 80.
constexpr int32_t kApiVersion = 1;

using PopulateFn = int32_t (*)(void* api, uint64_t size, int32_t version);

template <class Fn>
Fn Entry(int index) {
  // The table holds only untyped pointers, so the caller names the signature each entry is called
  // with.
  return reinterpret_cast<Fn>(GreenReaperApi[index]);
}

// A throwing log callback is swallowed here, so no loader or forwarder path can leak an exception
// through it.
void LogText(const std::string& text) {
  try {
    LogMessage(text.c_str());
  } catch (...) {
  }
}

}  // namespace

extern "C" {

int32_t LoadGreenReaper(const char* path) {
  try {
    // Console output is best-effort; a stream exception is ignored and loading continues.
    std::cout << "Loading bladebit " << (path ? path : "") << '\n' << std::flush;
  } catch (...) {
  }
  // A null path would make the loader hand back the program itself.
  if (path == nullptr) {
    LogText("Failed to load bladebit_harvester with error: 'no path'");
    return 0;
  }
  // Kept open for the life of the process: the table points into it.
  void* lib = dlopen(path, RTLD_LAZY);
  if (lib == nullptr) {
    const char* why = dlerror();
    LogText(std::string("Failed to load bladebit_harvester with error: '") + (why ? why : "") + "'");
    return 0;
  }
  int32_t result = 0;
  // A library without grPopulateApi skips this block with result 0, so it is logged as an
  // initialize failure with error 0 rather than as a load failure.
  if (auto populate = reinterpret_cast<PopulateFn>(dlsym(lib, "grPopulateApi"))) {
    try {
      result = populate(GreenReaperApi, sizeof(GreenReaperApi), kApiVersion);
    } catch (...) {
      result = 0;
    }
    // Any other result, for example 2, is returned unchanged; entries the library already wrote
    // stay in the table.
    if (result == GRResult_OK) return GRResult_OK;
  }
  LogText("Failed to initialize GR API with error " + std::to_string(result));
  return result;
}

int32_t GreenReaperCall0(uint64_t a, uint64_t b, uint64_t c) {
  auto fn = Entry<int32_t (*)(uint64_t, uint64_t, uint64_t)>(0);
  if (fn == nullptr) return 0;
  try {
    return fn(a, b, c);
  } catch (...) {
    return 0;
  }
}

void GreenReaperCall1(void* ref) {
  auto fn = Entry<void (*)(void*)>(1);
  if (fn == nullptr) return;
  try {
    fn(ref);
  } catch (...) {
  }
}

uint64_t GreenReaperCall2(uint64_t a, uint64_t b, uint64_t c) {
  auto fn = Entry<uint64_t (*)(uint64_t, uint64_t, uint64_t)>(2);
  if (fn == nullptr) return 0;
  try {
    return fn(a, b, c);
  } catch (...) {
    return 0;
  }
}

int32_t GreenReaperCall3(uint64_t a, uint64_t b) {
  auto fn = Entry<int32_t (*)(uint64_t, uint64_t)>(3);
  if (fn == nullptr) return 0;
  try {
    return fn(a, b);
  } catch (...) {
    return 0;
  }
}

// Reported in the texts of the full-proof entry, which this call stands in for.
int32_t GreenReaperCall4(uint64_t a, uint64_t b) {
  auto fn = Entry<int32_t (*)(uint64_t, uint64_t)>(4);
  if (fn == nullptr) return 0;
  try {
    return fn(a, b);
  } catch (const std::exception& e) {
    // A std::exception's text goes to ReportException, which logs it and prints "_GetFullProof
    // exception : " followed by the text.
    kestrane::prover::ReportException("_GetFullProof", e.what(), nullptr);
  } catch (const char* text) {
    const char* message = text ? text : "";
    LogText(message);
    try {
      std::cout << "_GetFullProof const char * exception : " << message << '\n' << std::flush;
    } catch (...) {
    }
  } catch (...) {
    // Anything neither a std::exception nor a C string is reported without a message.
    kestrane::prover::ReportUnknownException("_GetFullProof");
  }
  return 0;
}

int32_t GreenReaperCall8(void) {
  auto fn = Entry<int32_t (*)(void)>(8);
  if (fn == nullptr) return 0;
  try {
    return fn();
  } catch (...) {
    return 0;
  }
}

void GreenReaperCall9(int32_t a, void* ref, uint32_t b) {
  auto fn = Entry<void (*)(int32_t, void*, uint32_t)>(9);
  if (fn == nullptr) return;
  try {
    fn(a, ref, b);
  } catch (...) {
  }
}

}  // extern "C"
