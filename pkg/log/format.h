// Go-style format texts ("%v", "%s", "%d"), so messages keep the exact texts the
// program has always printed. Each argument is turned into text by ToText(),
// found by argument-dependent lookup, so any module can make its types printable.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kestrane::logging {

inline std::string ToText(std::string_view s) { return std::string(s); }
inline std::string ToText(const std::string& s) { return s; }
inline std::string ToText(const char* s) { return s ? std::string(s) : std::string("<nil>"); }
inline std::string ToText(bool b) { return b ? "true" : "false"; }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string ToText(T v) {
  return std::to_string(v);
}
inline std::string ToText(char c) { return std::string(1, c); }

namespace detail {
template <typename T>
std::string Text(const T& v) {
  using logging::ToText;
  return ToText(v);
}
std::string Substitute(std::string_view format, const std::vector<std::string>& args);
}  // namespace detail

// Replaces each verb (%v, %s, %d, ...) by the next argument's text ("%q": quoted) and "%%" by "%".
// Missing arguments print as "%!v(MISSING)", extra ones are appended as Go does.
template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return detail::Substitute(format, {});
  } else {
    return detail::Substitute(format, std::vector<std::string>{detail::Text(args)...});
  }
}

}  // namespace kestrane::logging
