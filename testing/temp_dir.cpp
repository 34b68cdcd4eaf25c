/*
 * Creates a fresh, uniquely named directory under TMPDIR (or /tmp when that is unset or empty) for
 * each TempDir. It builds and writes paths inside that directory, and removes the whole tree when
 * the object is destroyed. Two free helpers read a file back as bytes and split text into lines.
 */
#include "testing/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <stdexcept>

namespace kestrane::testkit {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestrane-test-XXXXXX";
  // mkdtemp fills in the trailing XXXXXX of tmpl itself, so tmpl is the created path afterwards;
  // on failure the constructor throws instead of leaving path_ empty.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added back on the top directory only, so a test that locked it can still
  // have it removed; both calls report into ec instead of throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::string p = File(name);
  // trunc replaces an existing file; checking out after the write catches a failed open as well as
  // a failed write.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p);
  return p;
}

std::string TempDir::Write(const std::string& name, const std::string& text) const {
  return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// getline splits on line feeds: "a\nb\n" gives {"a", "b"}, with no empty last line, and a carriage
// return stays in its line.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

}  // namespace kestrane::testkit
