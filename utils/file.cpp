/*
 * Plot discovery. GetFileList strips a trailing "*" (two characters) and upper-cases the suffix,
 * then hands over to Collect. Collect asks prepareDirs to stat the path, create it with MkdirAll
 * when missing, and list it with ListDir, sorted by name. Collect matches each upper-cased entry
 * name against that suffix, and goes into subdirectories one level when asked. ToUpperText decodes
 * UTF-8 with DecodeRune, upper-cases ASCII directly and other runes through a C.UTF-8 locale
 * created once, and re-encodes with AppendRune.
 */
#include "utils/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <memory>

namespace kestrane::utils {
namespace {

// Creates path and any missing parents; true when path is a directory afterwards.
bool MkdirAll(const std::string& path, mode_t mode) {
  struct stat st{};
  // stat follows links, so a link to an existing directory counts as done.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  // Strip trailing separators, then the last element, to find the parent.
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  // The parent is the text before the last element: "/a/b/" strips to "/a/b", j stops after the
  // second '/', and the parent is "/a". For "/a" j is 1 and for "a" it is 0, so the root and
  // relative first elements need no recursion.
  if (j > 1) {
    // Parents are made first and with the same mode, so a missing "new/deeper" leaves both at
    // 0700.
    if (!MkdirAll(path.substr(0, j - 1), mode)) return false;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    // lstat may have changed errno, so mkdir's own error is put back for the caller.
    errno = err;
    return false;
  }
  return true;
}

// Fills out with the entries except "." and "..", sorted; false when the directory cannot be
// opened or read. out is cleared only once opening has worked.
bool ListDir(const std::string& path, std::vector<DirEntry>& out) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  out.clear();
  for (;;) {
    // readdir returns null both at the end and on an error; only a reset errno tells them apart.
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return false;
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = false;
    // Some filesystems leave d_type unknown. fstatat relative to the open directory, without
    // following links, classifies the entry the same way d_type would.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st{};
      isDir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    } else {
      isDir = e->d_type == DT_DIR;
    }
    out.push_back(DirEntry{std::move(name), isDir});
  }
  // std::string compares bytes unsigned, so ".hidden.plot" < "A.PLOT" < "b.plot" ('.' < 'A' <
  // 'b').
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return true;
}

// An empty suffix matches every name.
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// out is appended to, never cleared, so results from each directory follow one another in listing
// order.
void Collect(const std::string& dir, const std::string& upperSuffix, bool searchSubdirs, std::vector<FileList>& out) {
  std::vector<PreparedDir> prepared = prepareDirs({dir});
  for (const PreparedDir& pd : prepared) {
    for (const DirEntry& e : pd.entries) {
      if (searchSubdirs && e.isDir) {
        // The recursive call passes false, so subdirectories are searched one level deep. Without
        // searchSubdirs a directory falls through to the name match, so a directory named
        // "old.plot" is listed.
        Collect(path::JoinPath(pd.path, e.name), upperSuffix, false, out);
        continue;
      }
      if (EndsWith(ToUpperText(e.name), upperSuffix)) {
        out.push_back(FileList{path::JoinPath(pd.path, e.name), pd.path});
      }
    }
  }
}

locale_t Utf8Locale() {
  // The locale is created once and kept; it is null when C.UTF-8 is unavailable, and then only
  // ASCII letters change case.
  static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Decodes one UTF-8 sequence at s[i]; returns the rune (U+FFFD for an invalid
// byte) and advances i past it.
char32_t DecodeRune(const std::string& s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t len = 0;
  char32_t r = 0, min = 0;
  // Lead bytes 0xC0, 0xC1 and 0xF5 and above are refused here, because no valid sequence starts
  // with them.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, r = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // A truncated or broken sequence consumes just its lead byte, so the bytes after it are decoded
  // on their own.
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // For "\xc3\xa9": r starts as 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates and values above
  // 0x10FFFF are rejected too.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return r;
}

// Expects a rune no higher than 0x10FFFF; 0xC9 becomes C3 89.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace

std::string ToUpperText(const std::string& text) {
  std::string out;
  // Only a hint: upper-casing can change a rune's encoded length.
  out.reserve(text.size());
  locale_t loc = Utf8Locale();
  for (size_t i = 0; i < text.size();) {
    char32_t r = DecodeRune(text, i);
    if (r < 0x80) {
      // ASCII is mapped directly, so "a.plot" upper-cases even without the locale.
      if (r >= 'a' && r <= 'z') r -= 'a' - 'A';
    } else if (loc != static_cast<locale_t>(nullptr)) {
      wint_t up = ::towupper_l(static_cast<wint_t>(r), loc);
      // The result is kept only when it can be encoded again, so a rune without a mapping or with
      // an unusable one stays as it was.
      if (up > 0 && up <= 0x10FFFF && !(up >= 0xD800 && up <= 0xDFFF)) r = static_cast<char32_t>(up);
    }
    AppendRune(out, r);
  }
  return out;
}

std::vector<PreparedDir> prepareDirs(const std::vector<std::string>& paths) {
  std::vector<PreparedDir> out;
  for (const std::string& path : paths) {
    struct stat st{};
    // Only a missing path (ENOENT) is created; a regular file, or a path under one (ENOTDIR), is
    // skipped.
    if (::stat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) continue;
    } else if (errno == ENOENT) {
      if (!MkdirAll(path, 0700)) continue;
    } else {
      continue;  // no permission and the like: nothing to list
    }
    PreparedDir pd;
    pd.path = path;
    // A directory that cannot be listed is dropped, but stays created when it was just made.
    if (!ListDir(path, pd.entries)) continue;
    out.push_back(std::move(pd));
  }
  return out;
}

std::vector<FileList> GetFileList(const std::string& path, const std::string& suffix) {
  std::vector<FileList> out;
  std::string dir = path;
  bool searchSubdirs = false;
  // Two characters go, whatever they are: "dir*" searches "di". "x*" leaves the empty path, which
  // can be neither made nor listed.
  if (!dir.empty() && dir.back() == '*') {
    // "*" alone names nothing: there is no directory part to search.
    if (dir.size() < 2) return out;
    dir.resize(dir.size() - 2);
    searchSubdirs = true;
  }
  Collect(dir, ToUpperText(suffix), searchSubdirs, out);
  return out;
}

}  // namespace kestrane::utils
