/*
 * Loads a YAML configuration file into config::Config. ReadWholeFile reads the file under a size
 * cap, YAML::Load parses it, and Decode copies known keys into cfg through small readers. Those
 * readers treat absent or null nodes as empty and throw a RepresentationException when a value has
 * the wrong shape. A missing record leaves its fields of cfg as they were, while a missing key
 * inside a present record is cleared or zeroed. LoadConfigFromFile turns any exception into one
 * error naming the path, and fields decoded before the throw stay written.
 */
#include "utils/utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <exception>

#include "pkg/path/path.h"

namespace kestrane::utils {
namespace {

// A configuration is a few kilobytes; refuse anything absurd instead of
// allocating whatever a wrong path points at.
constexpr size_t kMaxConfigBytes = 64u << 20;

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The open failure is described with the errno it set.
  if (fd < 0) return std::unexpected(Error::New(path::PathErrorText("open", path, errno)));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried. For any other error, errno is kept before close can change
      // it.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(Error::New(path::PathErrorText("read", path, err)));
    }
    if (n == 0) break;
    // The cap is checked before appending, so data never exceeds 64 MiB; going over it is reported
    // as EFBIG.
    if (data.size() + static_cast<size_t>(n) > kMaxConfigBytes) {
      ::close(fd);
      return std::unexpected(Error::New(path::PathErrorText("read", path, EFBIG)));
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

[[noreturn]] void Mismatch(const YAML::Node& node, const char* want) {
  // The node's mark carries its position in the file, so the error points at the offending value.
  throw YAML::RepresentationException(node.Mark(), std::string("cannot read this value as ") + want);
}

// Empty values read as empty, never as the text "null".
void ReadText(const YAML::Node& node, std::string& out) {
  // A key with no value, such as "url:", gives an empty string rather than "null".
  if (!node.IsDefined() || node.IsNull()) {
    out.clear();
    return;
  }
  if (!node.IsScalar()) Mismatch(node, "text");
  out = node.Scalar();
}

template <typename T>
void ReadInt(const YAML::Node& node, T& out) {
  if (!node.IsDefined() || node.IsNull()) {
    out = 0;
    return;
  }
  if (!node.IsScalar()) Mismatch(node, "an integer");
  // as<T> throws for text that does not convert to T, such as "abc"; LoadConfigFromFile catches
  // it.
  out = node.as<T>();
}

void ReadTextList(const YAML::Node& node, std::vector<std::string>& out) {
  // The list is cleared first, so the file's list replaces the old one rather than extending it.
  out.clear();
  if (!node.IsDefined() || node.IsNull()) return;
  if (!node.IsSequence()) Mismatch(node, "a list");
  for (const YAML::Node& item : node) {
    std::string text;
    // Each item goes through ReadText, so a null item becomes an empty string and a nested list or
    // map throws.
    ReadText(item, text);
    out.push_back(std::move(text));
  }
}

void ReadTextMap(const YAML::Node& node, std::map<std::string, std::string>& out) {
  out.clear();
  if (!node.IsDefined() || node.IsNull()) return;
  if (!node.IsMap()) Mismatch(node, "a map");
  for (const auto& kv : node) {
    std::string key, value;
    ReadText(kv.first, key);
    ReadText(kv.second, value);
    out[key] = std::move(value);
  }
}

// A sub-record: absent or empty leaves every field empty.
bool OpenRecord(const YAML::Node& node) {
  // Returns true only for a map; absent or null returns false, and any other shape throws.
  if (!node.IsDefined() || node.IsNull()) return false;
  if (!node.IsMap()) Mismatch(node, "a record");
  return true;
}

void Decode(const YAML::Node& root, config::Config& cfg) {
  // An empty or null document leaves cfg untouched.
  if (!OpenRecord(root)) return;
  ReadTextList(root["path"], cfg.Path);
  if (const YAML::Node rpc = root["rpc"]; OpenRecord(rpc)) {
    ReadText(rpc["url"], cfg.Rpc.Url);
    ReadText(rpc["username"], cfg.Rpc.Username);
    ReadText(rpc["password"], cfg.Rpc.Password);
    ReadText(rpc["token"], cfg.Rpc.Token);
  }
  if (const YAML::Node log = root["log"]; OpenRecord(log)) {
    ReadText(log["level"], cfg.Log.Level);
    ReadText(log["file"], cfg.Log.File);
  }
  ReadTextMap(root["farmerKey"], cfg.FarmerKey);
  ReadTextList(root["farmerPrivateKey"], cfg.FarmerPrivateKey);
  if (const YAML::Node bb = root["bladebit"]; OpenRecord(bb)) {
    ReadTextList(bb["servers"], cfg.Bladebit.Servers);
    if (const YAML::Node grpc = bb["grpc"]; OpenRecord(grpc)) {
      ReadText(grpc["host"], cfg.Bladebit.GRPC.Host);
      ReadInt(grpc["port"], cfg.Bladebit.GRPC.Port);
    }
    ReadText(bb["devices"], cfg.Bladebit.Devices);
    ReadInt(bb["thread"], cfg.Bladebit.Thread);
    ReadInt(bb["cpuOffset"], cfg.Bladebit.CpuOffset);
    ReadInt(bb["disableCpuAffinity"], cfg.Bladebit.DisableCpuAffinity);
    ReadInt(bb["contextCount"], cfg.Bladebit.ContextCount);
  }
}

}  // namespace

Error LoadConfigFromFile(const std::string& path, config::Config& cfg) {
  Result<std::string> data = ReadWholeFile(path);
  if (!data) return data.error();
  try {
    // YAML::Load throws on malformed text; that error and any decoding error are both caught
    // below.
    const YAML::Node root = YAML::Load(*data);
    Decode(root, cfg);
  } catch (const std::exception& e) {
    return Errorf("parser %s error. %v", path, std::string(e.what()));
  }
  // An empty Error means success.
  return Error();
}

}  // namespace kestrane::utils
