#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "export/export.h"
#include "utils/descriptors.h"

namespace kestrane::exporter {
namespace {

constexpr size_t kMnemonicBlanks = 23;

// The UTF-8 encodings of the Unicode white-space code points.
constexpr std::array<std::string_view, 25> kSpaces = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85",      // U+0085
    "\xC2\xA0",      // U+00A0
    "\xE1\x9A\x80",  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",  // U+2000 to U+200A
    "\xE2\x80\xA8",  // U+2028
    "\xE2\x80\xA9",  // U+2029
    "\xE2\x80\xAF",  // U+202F
    "\xE2\x81\x9F",  // U+205F
    "\xE3\x80\x80",  // U+3000
};

// Length of the white-space character at the start (or end) of text, or 0.
size_t SpacePrefix(std::string_view text) {
  for (std::string_view s : kSpaces) {
    if (text.starts_with(s)) return s.size();
  }
  return 0;
}
size_t SpaceSuffix(std::string_view text) {
  for (std::string_view s : kSpaces) {
    if (text.ends_with(s)) return s.size();
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (size_t n = SpacePrefix(text)) text.remove_prefix(n);
  while (size_t n = SpaceSuffix(text)) text.remove_suffix(n);
  return text;
}

bool IsMnemonic(std::string_view text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), ' ')) == kMnemonicBlanks;
}

namespace {

// Writes text to out at once; false, with errno naming the cause, when out
// did not take all of it (a full disk, a reader that has gone).
bool Put(std::FILE* out, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

// Standard output that takes nothing would take no keys either.
int OutputFailed(std::FILE* err) {
  const int cause = errno;
  std::fprintf(err, "error: the keys could not be written: %s\n", std::strerror(cause));
  std::fflush(err);
  return 1;
}

}  // namespace

int RunExportMode(const std::function<utils::InputLine()>& readLine, std::FILE* out, std::FILE* err) {
  if (!Put(out, "Please enter the chia mnemonic:\n")) return OutputFailed(err);
  std::string mnemonic;
  for (;;) {
    utils::InputLine input = readLine();
    // A failed read has already named its error on err; like the end of
    // input, asking again would loop for ever.
    if (input.failed) return 1;
    if (!input.ok && !input.readError) {
      std::fputs("no mnemonic was read before the end of input\n", err);
      std::fflush(err);
      return 1;
    }
    // An over-long line counts as an empty line.
    std::string_view line = input.ok ? TrimSpace(input.line) : std::string_view();
    const bool isMnemonic = IsMnemonic(line);
    if (isMnemonic) mnemonic.assign(line);
    OPENSSL_cleanse(input.line.data(), input.line.size());
    if (isMnemonic) break;
    if (!Put(out, "Please enter chia mnemonics, separated by spaces\n")) return OutputFailed(err);
  }
  Result<FarmerKeyPair> pair = GetFarmerPrivateKeyByMnemonic(mnemonic);
  OPENSSL_cleanse(mnemonic.data(), mnemonic.size());
  if (!pair) {
    std::fprintf(err, "%s\n", pair.error().Text().c_str());
    std::fflush(err);
    return 1;
  }
  std::string keys = "Farmer public key: " + pair->publicKey + "\nFarmer private key: " + pair->privateKey + "\n";
  const bool written = Put(out, keys);
  OPENSSL_cleanse(keys.data(), keys.size());
  return written ? 0 : OutputFailed(err);
}

int RunExportMode() {
  // Put on the null device at start, standard output would take the keys and lose them.
  if (utils::WasMissingAtStart(STDOUT_FILENO)) {
    std::fputs("error: the keys could not be written: standard output was closed\n", stderr);
    std::fflush(stderr);
    return 1;
  }
  const int status = RunExportMode(utils::GetInput, stdout, stderr);
  utils::WipeInput();  // the mnemonic's bytes are still in the reader's buffer
  return status;
}

}  // namespace kestrane::exporter
