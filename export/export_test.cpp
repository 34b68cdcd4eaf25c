/*
 * Checks key derivation from mnemonics against known answers. Checks public-key derivation from
 * hex private-key text, including the exact Go-style error texts. Also covers the mnemonic and
 * trim predicates and how the farmer key map is completed, with its log lines. The export mode is
 * driven by scripted input lines into in-memory or cookie streams, so every test compares the
 * exact bytes written and the exit status.
 */
#include "export/export.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "pkg/log/log.h"
#include "testing/log_capture.h"

namespace kestrane::exporter {
namespace {

// Twenty-three copies of one word and then a final word make 24 words with 23 blanks, so
// IsMnemonic accepts it.
const std::string kAbandon =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon art";
// Expected keys for kAbandon: 96 and 64 lowercase hex digits, the shape that FarmerKeyPair
// documents.
const std::string kAbandonPublic =
    "87243b0f11873c90c3b17d01391de8728c29d0337ae3815e24850a31cb6be56e14d678f9d9a837a02f465bd09c870b25";
const std::string kAbandonPrivate = "4cc4afef9c5737761a9b9eaae6842c28da9eaea945e1c91f68589e64f414c77a";
// The same mnemonic through the current key-generation text (hashed salt, looping):
// seeing it means the wrong form of the reduction is in use.
const std::string kWrongFormPrivate = "1d46e6272951682163a0976407f922c6a380282546010f2e86f8f0743e384fa4";

const std::string kWords =
    "w01 w02 w03 w04 w05 w06 w07 w08 w09 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24";
const std::string kWordsPublic =
    "b3b507f5616ccfcd7eaea5769173cf807fecc14b822cca559153eeba6efd6242969e20e5cd49d561e41303a168a88f2c";
const std::string kWordsPrivate = "6060d7807918b3a36ee176db817d003485091ee4050ce4060a5c7bd79b8c2845";

// Casts to unsigned char first, because std::toupper is undefined for negative char values.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(ExportTest, MnemonicKnownAnswers) {
  struct Case {
    std::string mnemonic;
    std::string pub;
    std::string priv;
  };
  const Case cases[] = {{kAbandon, kAbandonPublic, kAbandonPrivate}, {kWords, kWordsPublic, kWordsPrivate}};
  for (const Case& c : cases) {
    Result<FarmerKeyPair> pair = GetFarmerPrivateKeyByMnemonic(c.mnemonic);
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->publicKey, c.pub);
    EXPECT_EQ(pair->privateKey, c.priv);
    // When the exact check above passes, this line passes too. When that check fails, this line
    // says whether the failure is the known wrong form.
    EXPECT_NE(pair->privateKey, kWrongFormPrivate);
  }
}

TEST(ExportTest, GetFarmerPublicKey) {
  struct Case {
    std::string text;
    std::string pub;    // expected on success
    std::string error;  // expected error text, or empty
  };
  // The error order is shown by the cases. "abc g" is both odd in length and holds an invalid
  // byte, and the invalid byte is reported, so bytes are checked before the length. Bytes are
  // judged one at a time, not as UTF-8: "\xC2\xA0" fails on its first byte, 0xC2. A quoted glyph
  // follows the code only for printable bytes, not for tab, 0x7F or 0xA0.
  const Case cases[] = {
      {kAbandonPrivate, kAbandonPublic, ""},
      {Upper(kAbandonPrivate), kAbandonPublic, ""},
      {"0x" + kAbandonPrivate.substr(2), "", "encoding/hex: invalid byte: U+0078 'x'"},
      {kAbandonPrivate.substr(1), "", "encoding/hex: odd length hex string"},
      {kAbandonPrivate.substr(2), "", "private keys must be 32 bytes"},
      {"", "", "private keys must be 32 bytes"},
      {std::string(64, 'f'), "", "invalid key"},
      {"ab\tcd", "", "encoding/hex: invalid byte: U+0009"},
      {"abc g", "", "encoding/hex: invalid byte: U+0020 ' '"},
      {"abcg", "", "encoding/hex: invalid byte: U+0067 'g'"},
      {"abc", "", "encoding/hex: odd length hex string"},
      {"ab\xE9", "", "encoding/hex: invalid byte: U+00E9 '\xC3\xA9'"},
      {"\xC2\xA0", "", "encoding/hex: invalid byte: U+00C2 '\xC3\x82'"},
      {"\xA0", "", "encoding/hex: invalid byte: U+00A0"},
      {"\x7F", "", "encoding/hex: invalid byte: U+007F"},
      {kAbandonPrivate + " ", "", "encoding/hex: invalid byte: U+0020 ' '"},
  };
  for (const Case& c : cases) {
    Result<std::string> pub = GetFarmerPublicKey(c.text);
    if (c.error.empty()) {
      // ASSERT ends this case at once, so a failed result is never dereferenced below.
      ASSERT_TRUE(pub.has_value()) << c.text << ": " << pub.error().Text();
      EXPECT_EQ(*pub, c.pub);
    } else {
      ASSERT_FALSE(pub.has_value()) << c.text;
      EXPECT_EQ(pub.error().Text(), c.error) << c.text;
    }
  }
}

TEST(ExportTest, MnemonicTest) {
  EXPECT_TRUE(IsMnemonic(kWords));
  EXPECT_TRUE(IsMnemonic(std::string(23, ' ')));  // empty pieces count
  EXPECT_FALSE(IsMnemonic(kWords.substr(4)));     // 23 words
  EXPECT_FALSE(IsMnemonic(" " + kWords));          // 25 pieces
  // Only the ASCII space is counted, so a line with tabs between the words has no blanks at all.
  std::string tabs = kWords;
  for (char& c : tabs) c = c == ' ' ? '\t' : c;
  EXPECT_FALSE(IsMnemonic(tabs));
}

TEST(ExportTest, TrimSpace) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Trimming repeats at each end, so a run of mixed one-, two- and three-byte spaces is removed
  // entirely.
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\x85\xC2\xA0x\xE3\x80\x80\xE2\x80\x8A", "x"},
      {"\xE1\x9A\x80x\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "x"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"\xA0x\x85", "\xA0x\x85"},          // stray bytes are not characters
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << c.in;
}


// LogCapture's clock is fixed at time 0 below, so formatting with time 0 gives the exact lines it
// records.
std::string ErrorLine(const std::string& msg) {
  std::string line = logging::FormatLine(0, logging::Level::Error, msg);
  return line;
}

TEST(ExportTest, CompleteFarmerKeyMap) {
  // The double blank gives 24 blanks, so this text is not a mnemonic. It is then read as hex and
  // fails at its first byte, 'w'.
  const std::string wordsTwoBlanks = "w01  w02 w03 w04 w05 w06 w07 w08 w09 w10 w11 w12 w13 w14 w15 w16 w17 "
                                     "w18 w19 w20 w21 w22 w23 w24";
  struct Case {
    std::string name;
    std::map<std::string, std::string> farmerKey;
    std::vector<std::string> entries;
    std::map<std::string, std::string> want;
    std::vector<std::string> messages;  // error-level messages, in order
  };
  // Entries are not trimmed: a key followed by a line feed fails on U+000A. A hex entry keeps its
  // own letter case as the value, while a mnemonic yields the lowercase private key. Entries that
  // share a public key overwrite each other in order, so the last one wins.
  const Case cases[] = {
      {"mnemonic", {}, {kWords}, {{kWordsPublic, kWordsPrivate}}, {}},
      {"mnemonic with a double blank is a bad private key",
       {},
       {wordsTwoBlanks},
       {},
       {"Wrong private key encoding/hex: invalid byte: U+0077 'w'"}},
      {"upper-case private key kept as written",
       {},
       {Upper(kAbandonPrivate)},
       {{kAbandonPublic, Upper(kAbandonPrivate)}},
       {}},
      {"bad private keys are logged and skipped",
       {},
       {"0x" + kAbandonPrivate.substr(2), kAbandonPrivate.substr(1), kAbandonPrivate.substr(2), "",
        std::string(64, 'f'), kAbandonPrivate + "\n"},
       {},
       {"Wrong private key encoding/hex: invalid byte: U+0078 'x'",
        "Wrong private key encoding/hex: odd length hex string", "Wrong private key private keys must be 32 bytes",
        "Wrong private key private keys must be 32 bytes", "Wrong private key invalid key",
        "Wrong private key encoding/hex: invalid byte: U+000A"}},
      {"farmerKey entries stay as written; derived entries win",
       {{Upper(kWordsPublic), "x"}, {kWordsPublic, "old"}, {"k", "v"}},
       {kWords},
       {{Upper(kWordsPublic), "x"}, {kWordsPublic, kWordsPrivate}, {"k", "v"}},
       {}},
      {"a later entry wins",
       {},
       {kAbandonPrivate, kAbandon, Upper(kAbandonPrivate)},
       {{kAbandonPublic, Upper(kAbandonPrivate)}},
       {}},
      {"the private key and its mnemonic", {}, {Upper(kAbandonPrivate), kAbandon}, {{kAbandonPublic, kAbandonPrivate}}, {}},
  };
  for (const Case& c : cases) {
    config::Config cfg;
    cfg.FarmerKey = c.farmerKey;
    cfg.FarmerPrivateKey = c.entries;
    testkit::LogCapture capture(logging::CurrentLevel(), [] { return std::time_t{0}; });
    CompleteFarmerKeyMap(cfg);
    EXPECT_EQ(cfg.FarmerKey, c.want) << c.name;
    std::vector<std::string> want;
    for (const std::string& m : c.messages) want.push_back(ErrorLine(m));
    EXPECT_EQ(capture.Lines(), want) << c.name;
    // The 62-digit tail of kAbandonPrivate is contained in every bad variant above, so searching
    // for it catches any of those keys leaking into a line.
    for (const std::string& line : capture.Lines()) {
      EXPECT_EQ(line.find(kAbandonPrivate.substr(2)), std::string::npos) << "a key reached the log";
    }
  }
}

// Runs the export mode over the given lines (then the end of input).
struct ExportRun {
  int status;
  std::string out;
  std::string err;
};

// open_memstream updates outBuf and outLen only on flush or close. The streams are therefore
// closed before the buffers are read, and the buffers are then released with free. Once the deque
// is empty the reader returns a default InputLine, which the mode takes as the end of input.
ExportRun RunOver(std::deque<utils::InputLine> lines) {
  char* outBuf = nullptr;
  size_t outLen = 0;
  char* errBuf = nullptr;
  size_t errLen = 0;
  std::FILE* out = open_memstream(&outBuf, &outLen);
  std::FILE* err = open_memstream(&errBuf, &errLen);
  auto read = [&lines] {
    if (lines.empty()) return utils::InputLine{};
    utils::InputLine l = lines.front();
    lines.pop_front();
    return l;
  };
  int status = RunExportMode(read, out, err);
  std::fclose(out);
  std::fclose(err);
  ExportRun run{status, std::string(outBuf, outLen), std::string(errBuf, errLen)};
  std::free(outBuf);
  std::free(errBuf);
  return run;
}

// An accepted line: ok is set, and no read error is marked.
utils::InputLine Line(std::string s) { return utils::InputLine{std::move(s), true, false}; }

TEST(ExportTest, ExportModeOverLongLineCountsAsEmptyLine) {
  // The first entry is not ok but is not the end of input, which is the over-long case; it draws
  // the second prompt. In the next line, the U+00A0, the blank, the tab and the CR are trimmed
  // away.
  ExportRun run = RunOver({utils::InputLine{"", false, true}, Line("\xC2\xA0 " + kWords + "\t\r")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "Please enter the chia mnemonic:\n"
            "Please enter chia mnemonics, separated by spaces\n"
            "Farmer public key: " + kWordsPublic + "\n"
            "Farmer private key: " + kWordsPrivate + "\n");
  EXPECT_EQ(run.err, "");
}

TEST(ExportTest, ExportModeFailedReadEnds) {
  // The reader has named the error already; nothing is prompted again.
  ExportRun run = RunOver({Line("one two"), utils::InputLine{"", false, true, true}, Line(kWords)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Please enter the chia mnemonic:\n"
            "Please enter chia mnemonics, separated by spaces\n");
  // err stays empty because a failed read is reported by the reader, not by the mode.
  EXPECT_EQ(run.err, "");
}

TEST(ExportTest, ExportModeEndOfInput) {
  ExportRun run = RunOver({Line("one two")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Please enter the chia mnemonic:\n"
            "Please enter chia mnemonics, separated by spaces\n");
  EXPECT_NE(run.err, "");
}

// A reader that goes away after the prompt (`-export | head -1`) takes the
// keys with it: the run must fail and say why, not report success.
TEST(ExportTest, ExportModeFailsWhenTheKeysCannotBeWritten) {
  std::string taken;
  cookie_io_functions_t io{};
  // The first write, the prompt flushed by itself through Put, is accepted. Every later write
  // fails with EPIPE, so the key lines are refused.
  io.write = [](void* cookie, const char* data, size_t n) -> ssize_t {
    auto* text = static_cast<std::string*>(cookie);
    if (!text->empty()) {
      errno = EPIPE;
      return -1;
    }
    text->append(data, n);
    return static_cast<ssize_t>(n);
  };
  std::FILE* out = fopencookie(&taken, "w", io);
  ASSERT_NE(out, nullptr);
  char* errBuf = nullptr;
  size_t errLen = 0;
  std::FILE* err = open_memstream(&errBuf, &errLen);
  bool read = false;
  // std::exchange hands out kWords once and an end-of-input line on every later call.
  const int status = RunExportMode(
      [&read] { return std::exchange(read, true) ? utils::InputLine{} : Line(kWords); }, out, err);
  std::fclose(err);
  const std::string errText(errBuf, errLen);
  std::free(errBuf);
  std::fclose(out);  // fails again on what the failed flush left behind
  EXPECT_EQ(status, 1);
  EXPECT_EQ(taken, "Please enter the chia mnemonic:\n");
  // The errno left by the failing flush reaches OutputFailed, which prints its strerror text.
  EXPECT_EQ(errText, "error: the keys could not be written: Broken pipe\n");
}

}  // namespace
}  // namespace kestrane::exporter
