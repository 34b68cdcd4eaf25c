// Secrets that no log line may carry: every occurrence in a line is replaced
// by "******" before the line reaches any output.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kestrane::logging {

inline constexpr std::string_view kRedacted = "******";

class Secrets {
 public:
  // A text matched exactly as written (a password, a token, a mnemonic).
  void AddText(std::string_view text);
  // A key: matched exactly, and when it is hexadecimal also in either letter case.
  void AddKey(std::string_view text);
  // Raw key bytes, matched as their hexadecimal text in either letter case.
  void AddKeyBytes(const unsigned char* bytes, size_t n);

  bool Empty() const { return texts_.empty() && hex_.empty(); }
  // text with every secret replaced by kRedacted.
  std::string Redact(std::string_view text) const;

 private:
  std::set<std::string, std::less<>> texts_;
  // Lowercase hexadecimal secrets by length; found inside runs of hex digits,
  // so a line without such a run costs one pass whatever the number of plots.
  std::map<size_t, std::unordered_set<std::string>> hex_;
};

}  // namespace kestrane::logging
