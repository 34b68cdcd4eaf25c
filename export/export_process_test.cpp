// The export mode as a whole process: kestrane-miner -export with a mnemonic on
// standard input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

using kestrane::testkit::Process;
using kestrane::testkit::ProcessOptions;
using kestrane::testkit::ProcessResult;

const std::string kWords =
    "w01 w02 w03 w04 w05 w06 w07 w08 w09 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24";
const std::string kKeyLines =
    "Farmer public key: "
    "b3b507f5616ccfcd7eaea5769173cf807fecc14b822cca559153eeba6efd6242969e20e5cd49d561e41303a168a88f2c\n"
    "Farmer private key: 6060d7807918b3a36ee176db817d003485091ee4050ce4060a5c7bd79b8c2845\n";
const std::string kPrompt = "Please enter the chia mnemonic:\n";
const std::string kAgain = "Please enter chia mnemonics, separated by spaces\n";

// Runs the miner with extra arguments and the given standard input.
ProcessResult RunExport(const std::string& input, const std::vector<std::string>& args) {
  kestrane::testkit::TempDir dir;
  const std::string in = dir.Write("stdin", input);
  // The shell is native; a cross build's miner runs through the emulator.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec $KESTRANE_EMULATOR \"$0\" \"$@\" < \"$EXPORT_INPUT\"",
                                   kestrane::testkit::BuiltProgram("kestrane-miner")};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.cwd = dir.path();
  options.env = {"EXPORT_INPUT=" + in};
  Process p(argv, options);
  return p.Wait(120);
}

TEST(ExportProcessTest, Table) {
  std::string tabs = kWords;
  for (char& c : tabs) c = c == ' ' ? '\t' : c;
  const std::string words23 = kWords.substr(4);
  struct Case {
    std::string name;
    std::string input;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"plain line", kWords + "\n", 0, kPrompt + kKeyLines},
      {"trimmed line", " \t " + kWords + " \r\n", 0, kPrompt + kKeyLines},
      {"last line without line feed", kWords, 0, kPrompt + kKeyLines},
      {"23 words, then tabs, then the words", words23 + "\n" + tabs + "\n" + kWords + "\nignored\n", 0,
       kPrompt + kAgain + kAgain + kKeyLines},
      {"empty lines", "\n\n" + kWords + "\n", 0, kPrompt + kAgain + kAgain + kKeyLines},
      {"end of input", words23 + "\n", 1, kPrompt + kAgain},
      {"empty input", "", 1, kPrompt},
  };
  // Standard input that cannot be read: one error line, status 1, no prompt loop.
  {
    kestrane::testkit::TempDir dir;
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec $KESTRANE_EMULATOR \"$0\" -export < \"$PWD\"",
                                     kestrane::testkit::BuiltProgram("kestrane-miner")};
    ProcessOptions options;
    options.cwd = dir.path();
    Process p(argv, options);
    ProcessResult r = p.Wait(120);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kPrompt);
    EXPECT_EQ(r.err, "error: Is a directory\n");
  }
  for (const Case& c : cases) {
    // A configuration that would fail to load: export mode never reads it.
    ProcessResult r = RunExport(c.input, {"-export", "-config", "missing.yaml"});
    EXPECT_EQ(r.exitCode, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "") << c.name;
    } else {
      EXPECT_NE(r.err, "") << c.name;
    }
  }
}

}  // namespace
