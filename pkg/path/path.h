// Lexical path handling with the usual slash-separated semantics: Join never lets
// an absolute right-hand side replace the left one (unlike std::filesystem's '/').
// A header-only leaf below the logger and utils, both of which use it.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrane::path {

// The shortest equivalent path: repeated separators collapsed, "." parts removed,
// ".." parts resolved against the part before them; "" becomes ".".
inline std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

// Joins the non-empty parts with single separators and cleans the result;
// no non-empty part gives "".
inline std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (any) joined += '/';
    joined += p;
    any = true;
  }
  if (!any) return "";
  return CleanPath(joined);
}

inline std::string JoinPath(std::string_view a, std::string_view b) { return JoinPath({a, b}); }

// True when status information for the path can be obtained.
inline bool PathExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// The platform's text for an errno value, in the lower-case form used in every
// error message of this program ("no such file or directory").
inline std::string OsErrorText(int err) {
  char buf[256];
  std::string text = ::strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// "op path: reason", the form of every failed file operation's message.
inline std::string PathErrorText(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += OsErrorText(err);
  return text;
}

}  // namespace kestrane::path
