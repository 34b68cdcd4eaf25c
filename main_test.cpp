// The miner as a whole process: command line, banner, early ends, the log file
// and the signal path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace kestrane {
namespace {

using testkit::Process;
using testkit::ProcessOptions;
using testkit::ProcessResult;
using testkit::TempDir;

const std::string kBanner =
    "Kestrane miner\n"
    "Version:  v1.1.0 2\n"
    "Build time:  2023-11-25-07:29:46 GMT\n";

std::string Miner() { return testkit::BuiltProgram("kestrane-miner"); }

std::string Usage() {
  return "Usage of " + Miner() +
         ":\n"
         "  -config string\n"
         "    \tconfiguration file (default \"config.yaml\")\n"
         "  -export\n"
         "    \texport farmer private\n";
}

ProcessOptions In(const TempDir& dir) {
  ProcessOptions o;
  o.cwd = dir.path();
  o.env = {"TZ=UTC0"};
  return o;
}

ProcessResult RunMiner(const std::vector<std::string>& args, const ProcessOptions& o) {
  std::vector<std::string> argv = {Miner()};
  argv.insert(argv.end(), args.begin(), args.end());
  Process p(argv, o);
  return p.Wait();
}

// text equals pattern, where each '#' of the pattern stands for one digit.
bool Like(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '#' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != pattern[i]) return false;
  }
  return true;
}

const std::string kTime = "time=\"####-##-##T##:##:##Z\"";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A configuration that starts up: a decompression server address that nothing
// answers is enough, dialling does not wait for it.
const std::string kStartable =
    "rpc:\n"
    "  url: http://127.0.0.1:1/\n"
    "bladebit:\n"
    "  servers: [\"127.0.0.1:1\"]\n";

TEST(CommandLine, HelpPrintsUsageAndSucceeds) {
  TempDir dir;
  for (std::string arg : {"-h", "-help", "--help", "--h"}) {
    ProcessResult r = RunMiner({arg}, In(dir));
    EXPECT_EQ(r.exitCode, 0) << arg;
    EXPECT_EQ(r.out, "") << arg;
    EXPECT_EQ(r.err, Usage()) << arg;
  }
}

TEST(CommandLine, BadArgumentsExitWithStatusTwo) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-foo"}, "flag provided but not defined: -foo"},
      {{"--config"}, "flag needs an argument: -config"},
      {{"-config=c.yaml", "-nope=1"}, "flag provided but not defined: -nope"},
      {{"-export=maybe"}, "invalid boolean value \"maybe\" for -export: parse error"},
      {{"---config"}, "bad flag syntax: ---config"},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunMiner(c.args, In(dir));
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, c.message + "\n" + Usage());
  }
}

TEST(CommandLine, OptionsEndAtFirstNonOption) {
  TempDir dir;
  dir.Write("mine.yaml", "path: [\n");  // unreadable YAML: proves which file was read
  // The value forms all name mine.yaml; whatever follows the options is ignored.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"-config", "mine.yaml"}, {"--config=mine.yaml"}, {"-config=mine.yaml", "extra", "-foo"},
           {"-config", "mine.yaml", "--", "-foo"}}) {
    ProcessResult r = RunMiner(args, In(dir));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.starts_with(kBanner + "load config fail, error parser mine.yaml error. ")) << r.out;
  }
}

TEST(StartUp, MissingConfigurationEndsWithoutLineEnd) {
  TempDir dir;
  ProcessResult r = RunMiner({}, In(dir));  // reads config.yaml of the working directory
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kBanner + "load config fail, error open config.yaml: no such file or directory");
  EXPECT_EQ(r.err, "");
}

TEST(StartUp, TypeErrorInUnusedKeyFailsLoading) {
  TempDir dir;
  dir.Write("c.yaml", "bladebit:\n  grpc:\n    port: abc\n");
  ProcessResult r = RunMiner({"-config", "c.yaml"}, In(dir));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.starts_with(kBanner + "load config fail, error parser c.yaml error. ")) << r.out;
  EXPECT_FALSE(r.out.ends_with("\n"));
}

TEST(StartUp, NoDecompressionServerIsAnError) {
  TempDir dir;
  dir.Write("config.yaml", "path: [plots]\nrpc:\n  url:\n");
  ProcessResult r = RunMiner({}, In(dir));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Like(r.out, kBanner + "Wallet address http://127.0.0.1:3332\n" + kTime +
                               " level=error msg=\"arm device is not supported\"\n"))
      << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(StartUp, BannerHidesTheNodePassword) {
  TempDir dir;
  dir.Write("config.yaml", "rpc:\n  url: \"http://farmer:S3cretPass@127.0.0.1:1\"\n");
  ProcessResult r = RunMiner({}, In(dir));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.starts_with(kBanner + "Wallet address http://farmer:xxxxx@127.0.0.1:1/\n")) << r.out;
  EXPECT_EQ((r.out + r.err).find("S3cretPass"), std::string::npos);
}

TEST(StartUp, ExportModeNeverReadsTheConfiguration) {
  TempDir dir;
  // Reading a FIFO with no writer would block for ever.
  ASSERT_EQ(::mkfifo(dir.File("fifo.yaml").c_str(), 0600), 0);
  ProcessResult r = RunMiner({"-export", "-config", "fifo.yaml"}, In(dir));
  EXPECT_GE(r.exitCode, 0);
  EXPECT_EQ(r.out.find("Kestrane miner"), std::string::npos) << r.out;
}

TEST(ExportMode, KeysThatCannotBeWrittenEndWithStatusOne) {
  TempDir dir;
  dir.Write("mnemonic.txt",
            "w01 w02 w03 w04 w05 w06 w07 w08 w09 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24\n");
  struct Case {
    std::string stdoutPath;
    std::vector<int> closed;
    std::string err;
  } cases[] = {
      {"/dev/full", {}, "error: the keys could not be written: No space left on device\n"},
      // Put on /dev/null at start, it would take the keys without a word.
      {"", {1}, "error: the keys could not be written: standard output was closed\n"},
  };
  for (const Case& c : cases) {
    ProcessOptions o = In(dir);
    o.stdinPath = dir.File("mnemonic.txt");
    o.stdoutPath = c.stdoutPath;
    o.closed = c.closed;
    ProcessResult r = RunMiner({"-export"}, o);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

// A thread the miner needs to farm that cannot start (a process limit) ends
// the run with status 1 after its line: it never goes on without it.
TEST(StartUp, AThreadThatCannotStartEndsWithStatusOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the miner as a user whom a thread limit holds";
  TempDir dir;
  dir.Write("config.yaml", kStartable + "path: [plots]\n");
  // A user with no processes of its own: the limit counts the miner's threads only.
  constexpr uid_t kUser = 61'234;
  ASSERT_EQ(::chown(dir.path().c_str(), kUser, kUser), 0);
  ProcessOptions o = In(dir);
  o.user = kUser;
  // The lowest limit at which the miner gets as far as starting its own
  // threads: an emulator needs some threads of its own first.
  for (o.threadLimit = 1; o.threadLimit <= 64; ++o.threadLimit) {
    Process p({Miner()}, o);
    const bool farming = p.WaitForHandler(SIGTERM);
    if (farming) p.Signal(SIGKILL);
    const ProcessResult r = p.Wait();
    if (r.out.find(" could not start, error ") != std::string::npos) {
      EXPECT_FALSE(farming) << "it went on to farm after the line:\n" << r.out;
      EXPECT_EQ(r.exitCode, 1) << r.out;
      return;
    }
    ASSERT_FALSE(farming) << "farming at a limit of " << o.threadLimit << " threads, yet no start-up thread failed:\n"
                          << r.out;
  }
  FAIL() << "no thread limit up to 64 let the miner reach its start-up threads";
}

TEST(Signals, InterruptAndTerminateAfterStartUpEndCleanly) {
  struct Case {
    int sig;
    std::string name;
    std::vector<int> blocked;  // by the parent, as some process managers start children
  } cases[] = {{SIGINT, "interrupt", {}},
               {SIGTERM, "terminated", {}},
               {SIGINT, "interrupt", {SIGINT, SIGTERM}},
               {SIGTERM, "terminated", {SIGINT, SIGTERM}}};
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("config.yaml", kStartable);
    ProcessOptions o = In(dir);
    o.blocked = c.blocked;
    Process p({Miner()}, o);
    ASSERT_TRUE(p.WaitForHandler(c.sig)) << c.name;
    p.Signal(c.sig);
    ProcessResult r = p.Wait();
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_TRUE(r.out.starts_with(kBanner + "Wallet address http://127.0.0.1:1/\n")) << r.out;
    EXPECT_NE(r.out.find(" level=info msg=\"Received signal " + c.name + "\"\n"), std::string::npos) << r.out;
  }
}

TEST(Signals, TerminateDuringStartUpHasItsDefaultEffect) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("config.yaml").c_str(), 0600), 0);
  Process p({Miner()}, In(dir));
  ASSERT_TRUE(p.WaitForOutput("Build time"));  // now blocked opening the FIFO
  p.Signal(SIGTERM);
  ProcessResult r = p.Wait();
  EXPECT_EQ(r.termSignal, SIGTERM);
  EXPECT_EQ(r.out, kBanner);
}

TEST(LogFile, CreatedThenAppended) {
  TempDir dir;
  dir.Write("config.yaml", kStartable + "log:\n  file: miner.log\n");
  for (int run = 0; run < 2; ++run) {
    Process p({Miner()}, In(dir));
    ASSERT_TRUE(p.WaitForHandler(SIGTERM));
    p.Signal(SIGTERM);
    ProcessResult r = p.Wait();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("msg=\"Received signal terminated\"\n"), std::string::npos);
  }
  struct stat st{};
  ASSERT_EQ(::stat(dir.File("log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  std::string log = ReadText(dir.File("log/miner.log"));
  int received = 0;
  for (const std::string& line : testkit::LinesOf(log)) {
    EXPECT_TRUE(Like(line.substr(0, kTime.size()), kTime)) << line;
    received += line.ends_with(" level=info msg=\"Received signal terminated\"");
  }
  EXPECT_EQ(received, 2) << log;
}

// A log file that takes no more lines (a FIFO whose reader has stopped, a
// hung mount) costs lines, never the poll or the exit; nor does a console
// that stops as well.
TEST(LogFile, AStalledFileStopsNeitherThePollNorTheExit) {
  for (const bool consoleStalls : {false, true}) {
    SCOPED_TRACE(consoleStalls ? "console stalled too" : "console read");
    TempDir dir;
    dir.Write("config.yaml", kStartable + "log:\n  file: miner.log\n");
    ASSERT_EQ(::mkdir(dir.File("log").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.File("log/miner.log").c_str(), 0600), 0);
    // A reader that never reads, and a pipe already full.
    const int reader = ::open(dir.File("log/miner.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int filler = ::open(dir.File("log/miner.log").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    ASSERT_TRUE(testkit::FillPipe(filler));
    ::close(filler);

    ProcessOptions o = In(dir);
    o.stallStdout = consoleStalls;
    Process p({Miner()}, o);
    ASSERT_TRUE(p.WaitForHandler(SIGTERM)) << "start-up never ended";
    if (consoleStalls) {
      ASSERT_TRUE(p.FillStdout());
      // Polls go on logging into both full outputs, until both count as stalled.
      std::this_thread::sleep_for(std::chrono::seconds(3));
    } else {
      EXPECT_TRUE(p.WaitForOutput("msg=\"error getting mining info")) << "the poll stopped";
    }
    p.Signal(SIGTERM);
    ProcessResult r = p.Wait();
    ::close(reader);
    EXPECT_EQ(r.exitCode, 0);
    if (!consoleStalls) EXPECT_NE(r.out.find("msg=\"Received signal terminated\"\n"), std::string::npos) << r.out;
  }
}

TEST(LogFile, WrittenEvenWhenStandardOutputIsClosed) {
  TempDir dir;
  dir.Write("config.yaml", "log:\n  file: out.log\n");
  ProcessOptions o = In(dir);
  o.closeStdout = true;
  ProcessResult r = RunMiner({}, o);
  EXPECT_EQ(r.exitCode, 1);  // not killed by the broken pipe
  EXPECT_NE(ReadText(dir.File("log/out.log")).find("level=error msg=\"arm device is not supported\"\n"),
            std::string::npos);
}

// Started without standard input, output and error, nothing the miner opens
// later may take those numbers: the log file would get every line twice, and
// export mode would read from whatever took descriptor 0.
TEST(StandardDescriptors, ClosedAtStartTakeNothingTheMinerOpens) {
  TempDir dir;
  dir.Write("config.yaml", kStartable + "log:\n  file: miner.log\n");
  ProcessOptions o = In(dir);
  o.closed = {0, 1, 2};
  Process p({Miner()}, o);
  ASSERT_TRUE(p.WaitForHandler(SIGTERM));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait().exitCode, 0);
  const std::vector<std::string> lines = testkit::LinesOf(ReadText(dir.File("log/miner.log")));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with(" msg=\"Received signal terminated\"")) << lines.back();
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size());

  o.closed = {0};
  ProcessResult r = RunMiner({"-export"}, o);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Please enter the chia mnemonic:\n");
  EXPECT_EQ(r.err, "no mnemonic was read before the end of input\n");
}

TEST(LogFile, OpenFailureEndsWithStatusOne) {
  TempDir dir;
  dir.Write("config.yaml", kStartable + "log:\n  file: ./missing/../../log/none/x.log\n");
  ProcessResult r = RunMiner({}, In(dir));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Like(r.err,
                   "####/##/## ##:##:## Failed to create file ./missing/../../log/none/x.log error open "
                   "log/none/x.log: no such file or directory\n"))
      << r.err;
}

}  // namespace
}  // namespace kestrane
