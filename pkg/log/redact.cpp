/*
 * Holds secrets and masks them in text. Plain texts are found by exact substring search. Hex keys
 * are also stored lowercased in hex_, grouped by length. Redact lowercases each maximal run of hex
 * digits and checks every window of each stored length. Hits become ranges that are sorted and
 * merged, so overlapping or touching secrets collapse into one kRedacted.
 */
#include "pkg/log/redact.h"

#include <algorithm>
#include <utility>

#include "pkg/hex/hex.h"

namespace kestrane::logging {
namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void Secrets::AddText(std::string_view text) {
  if (!text.empty()) texts_.emplace(text);
}

void Secrets::AddKey(std::string_view text) {
  // The key is also kept as written, so a key that is not hex still matches exactly.
  AddText(text);
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsHexDigit)) return;
  std::string lower(text);
  for (char& c : lower) c = Lower(c);
  hex_[lower.size()].insert(std::move(lower));
}

void Secrets::AddKeyBytes(const unsigned char* bytes, size_t n) { AddKey(hex::Encode({bytes, n})); }

std::string Secrets::Redact(std::string_view text) const {
  // Marked ranges [begin, end) of the text, merged before the copy.
  std::vector<std::pair<size_t, size_t>> hits;
  for (const std::string& secret : texts_) {
    // Searching again from at + 1 also finds overlapping occurrences.
    for (size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1)) {
      hits.emplace_back(at, at + secret.size());
    }
  }
  if (!hex_.empty()) {
    std::string window;
    for (size_t i = 0; i < text.size();) {
      if (!IsHexDigit(text[i])) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < text.size() && IsHexDigit(text[end])) ++end;
      std::string run(text.substr(i, end - i));
      for (char& c : run) c = Lower(c);
      for (const auto& [length, keys] : hex_) {
        // hex_ is ordered by length, so once one length exceeds the run, none after it can fit.
        if (length > run.size()) break;
        for (size_t at = 0; at + length <= run.size(); ++at) {
          window.assign(run, at, length);
          if (keys.contains(window)) hits.emplace_back(i + at, i + at + length);
        }
      }
      i = end;
    }
  }
  if (hits.empty()) return std::string(text);
  std::sort(hits.begin(), hits.end());
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t h = 0; h < hits.size();) {
    size_t begin = hits[h].first, end = hits[h].second;
    // A range starting at or before the current end joins it: a key written twice gives [6,70) and
    // [70,134), which merge into one mask.
    for (++h; h < hits.size() && hits[h].first <= end; ++h) end = std::max(end, hits[h].second);
    out.append(text.substr(copied, begin - copied));
    out.append(kRedacted);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace kestrane::logging
