#pragma once

#include <exception>
#include <string>

namespace kestrane::prover {

// Internal inconsistencies: bit-string conversions and comparisons, entropy decoding.
class InvalidStateException : public std::exception {
 public:
  explicit InvalidStateException(const std::string& message) : message_(message) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace kestrane::prover
