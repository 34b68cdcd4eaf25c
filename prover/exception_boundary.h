// The catch-all at the edge of every flat entry that works on a plot.
#pragma once

#include <exception>

namespace kestrane::prover {

// Reports a caught exception: the message is copied into errorBuffer (when not
// null; 1024 bytes, cut to 1023 + NUL), then handed to the log callback, then
// printed as "<entry> exception : <message>" on standard output.
void ReportException(const char* entry, const char* message, char* errorBuffer) noexcept;
// The same for an exception that carries no message: fixed texts, buffer untouched.
void ReportUnknownException(const char* entry) noexcept;

// Runs body; any exception is reported under entry and gives false.
template <class Body>
bool RunAtBoundary(const char* entry, char* errorBuffer, Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    ReportException(entry, e.what(), errorBuffer);
  } catch (...) {
    ReportUnknownException(entry);
  }
  return false;
}

}  // namespace kestrane::prover
