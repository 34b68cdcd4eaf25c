// Plot discovery: turns one configured plot directory into the ordered list of
// plot files to open, creating the directory when it is missing.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pkg/path/path.h"

namespace kestrane::utils {

// Plot discovery's existence check; the helper itself sits below the logger, which needs it too.
using path::PathExists;

// One file found on disk.
struct FileList {
  std::string FilePath;  // FileDir joined with the entry's name
  std::string FileDir;   // the directory the entry was found in, as it was listed
};

// One entry of a directory listing; links are not followed, so a link to a
// directory is not a directory here.
struct DirEntry {
  std::string name;
  bool isDir = false;
};

struct PreparedDir {
  std::string path;
  std::vector<DirEntry> entries;  // sorted by name, byte-wise; hidden entries included
};

// Lists every path that is (or, when missing, can be created as) a directory;
// anything else is skipped. Missing directories are created with mode 0700.
std::vector<PreparedDir> prepareDirs(const std::vector<std::string>& paths);

// The files under path whose names end with suffix in any letter case. A path
// ending in "*" loses its last two characters and also searches the
// subdirectories one level down. Never fails: what cannot be listed adds nothing.
std::vector<FileList> GetFileList(const std::string& path, const std::string& suffix);

// Unicode upper-casing of UTF-8 text, rune by rune; invalid bytes become U+FFFD.
std::string ToUpperText(const std::string& text);

}  // namespace kestrane::utils
