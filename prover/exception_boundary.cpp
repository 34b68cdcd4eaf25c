/*
 * Turns a caught exception into a NUL-terminated copy in the caller's buffer, a log message and a
 * printed line. Each report step has its own catch, so a failing log still prints and nothing
 * leaves the noexcept functions.
 */
#include "prover/exception_boundary.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "prover/flat.h"

namespace kestrane::prover {

namespace {
constexpr size_t kErrorBufferSize = 1024;

void PrintLine(const char* entry, const char* suffix, const char* message) {
  std::cout << entry << suffix << message << '\n' << std::flush;
}
}  // namespace

void ReportException(const char* entry, const char* message, char* errorBuffer) noexcept {
  // A null message is treated as empty on every channel.
  if (message == nullptr) message = "";
  if (errorBuffer != nullptr) {
    size_t n = std::strlen(message);
    // A 1500-character message keeps 1023 characters, with the NUL at index 1023.
    if (n > kErrorBufferSize - 1) n = kErrorBufferSize - 1;
    std::memcpy(errorBuffer, message, n);
    errorBuffer[n] = '\0';
  }
  // Nothing may leave a flat entry, not even a failing report.
  try {
    LogMessage(message);
  } catch (...) {
  }
  try {
    PrintLine(entry, " exception : ", message);
  } catch (...) {
  }
}

void ReportUnknownException(const char* entry) noexcept {
  try {
    // A failing string build also skips the log, not the printed line.
    const std::string text = std::string(entry) + " ... exception";
    LogMessage(text.c_str());
  } catch (...) {
  }
  try {
    PrintLine(entry, " ... exception : ", "");
  } catch (...) {
  }
}

}  // namespace kestrane::prover
