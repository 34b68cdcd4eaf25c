// The real outputs after InitLog: standard output and the log file, written
// whole from many threads at once.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "pkg/log/log.h"
#include "testing/slow_reader.h"
#include "testing/temp_dir.h"

namespace kestrane::logging {
namespace {

// The process's outputs, with the log file's sink kept in *file once InitLog
// opens it, so that a test can wait for the lines queued for it.
Options KeepingTheFile(std::shared_ptr<Sink>* file) {
  Options o = ProcessOptions();
  o.openFile = [file, open = o.openFile](const std::string& path) {
    auto opened = open(path);
    if (opened) *file = *opened;
    return opened;
  };
  return o;
}

TEST(LogOutputs, ConcurrentLinesArriveWholeOnEveryOutput) {
  testkit::TempDir dir;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // The console writes to a file here, through the same queue as standard output.
  int out = ::open(dir.File("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  auto console = std::make_shared<QueuedSink>(out);
  std::shared_ptr<Sink> file;
  Options options = KeepingTheFile(&file);
  options.console = console;
  Configure(options);

  ::umask(022);
  InitLog("debug", "run.log");
  struct stat st{};
  ASSERT_EQ(::stat("log", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // 0777 less the mask
  ASSERT_EQ(::stat("log/run.log", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) LogDebug("thread %d line %d with \"quotes\" and\nbreaks", t, i);
    });
  }
  for (std::thread& th : threads) th.join();
  ASSERT_NE(file, nullptr);
  file->Flush(std::chrono::minutes(5));
  console->Flush(std::chrono::minutes(5));
  Configure(ProcessOptions());
  ::close(out);

  for (const std::string& name : {std::string("stdout.txt"), std::string("log/run.log")}) {
    std::vector<uint8_t> bytes = testkit::ReadFileBytes(dir.File(name));
    std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines = testkit::LinesOf(text);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines)) << name;
    std::set<std::string> seen;
    for (const std::string& line : lines) {
      size_t m = line.find(" level=debug msg=\"thread ");
      ASSERT_NE(m, std::string::npos) << line;
      ASSERT_TRUE(line.ends_with(" with \\\"quotes\\\" and\\nbreaks\"")) << line;
      seen.insert(line.substr(m));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines)) << name;
  }
}

// A pipe whose reader has stopped: filled to capacity by blocking writes, so
// its descriptor keeps the flags any real standard output would have.
struct FullPipe {
  int fds[2] = {-1, -1};
  // capacity 0 keeps the system's.
  explicit FullPipe(int capacity = 0) {
    if (::pipe(fds) != 0) return;
    if (capacity > 0) ::fcntl(fds[1], F_SETPIPE_SZ, capacity);
    capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
    fill.assign(static_cast<size_t>(capacity), 'x');
    if (::write(fds[1], fill.data(), fill.size()) != static_cast<ssize_t>(fill.size())) fds[1] = -1;
  }
  ~FullPipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // Appends what arrives within a short wait, if anything does.
  void ReadSome(std::string* got) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) return;
    char buf[4096];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) got->append(buf, static_cast<size_t>(n));
  }
  // Reads until text has arrived or the deadline passes.
  std::string ReadUntil(std::string_view text, std::chrono::steady_clock::time_point deadline) {
    std::string got;
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) ReadSome(&got);
    return got;
  }
  std::string fill;  // what fills it at the start
};

// Generous for emulated runs, yet a blocked test fails in seconds, not at CTest's limit.
constexpr auto kPatience = std::chrono::seconds(30);

TEST(LogOutputs, AStalledConsoleNeverStopsTheLogFile) {
  FullPipe pipe;
  ASSERT_GE(pipe.fds[1], 0);
  testkit::TempDir dir;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // Room for a few lines only, so once the console counts as stalled most of
  // them must be dropped.
  auto console = std::make_shared<QueuedSink>(pipe.fds[1], 1000);
  std::shared_ptr<Sink> file;
  Options options = KeepingTheFile(&file);
  options.console = console;
  Configure(options);
  InitLog("info", "stalled.log");

  // With a console that waited for room until the reader came back, the
  // burst would never end: logged on a worker, so that fails the test
  // instead of hanging it.
  constexpr int kLines = 2000;
  std::atomic<int> logged{0};
  auto logging = std::async(std::launch::async, [&] {
    for (int i = 0; i < kLines; ++i) {
      LogInfo("line %d", i);
      logged = i + 1;
    }
  });
  if (logging.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "LogInfo blocked on the stalled console after " << logged << " of " << kLines << " lines";
    // Draining the pipe lets the blocked write return, so the worker can be joined.
    const auto giveUp = std::chrono::steady_clock::now() + 4 * kPatience;
    std::string drained;
    while (logging.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > giveUp) {
        std::fprintf(stderr, "LogInfo still blocked after draining the console's pipe\n");
        std::abort();  // the worker cannot be joined: end here rather than at CTest's limit
      }
      drained.clear();
      pipe.ReadSome(&drained);
    }
    Configure(ProcessOptions());
    return;
  }
  ASSERT_NE(file, nullptr);
  file->Flush(kPatience);
  std::vector<uint8_t> bytes = testkit::ReadFileBytes(dir.File("log/stalled.log"));
  std::vector<std::string> lines = testkit::LinesOf(std::string(bytes.begin(), bytes.end()));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
  EXPECT_TRUE(lines.back().ends_with(" msg=\"line 1999\"")) << lines.back();
  EXPECT_GT(console->Dropped(), 0u);

  // Once the reader drains the pipe, the lines that were queued come out whole
  // and in order, starting with the first.
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::thread reader([&] { got = pipe.ReadUntil("msg=\"after the drain\"\n", deadline); });
  console->Flush(kPatience);
  LogInfo("after the drain");
  reader.join();
  ASSERT_TRUE(got.contains("msg=\"after the drain\"\n")) << "the console never wrote the last line";
  std::vector<std::string> out = testkit::LinesOf(got.substr(got.find("time=")));
  ASSERT_GE(out.size(), 2u);
  EXPECT_TRUE(out.front().ends_with(" msg=\"line 0\"")) << out.front();
  EXPECT_TRUE(out.back().ends_with(" msg=\"after the drain\"")) << out.back();
  // The lines queued before the stall, the count of those it cost, the last line.
  ASSERT_EQ(out.size(), kLines - console->Dropped() + 2);
  EXPECT_TRUE(out[out.size() - 2].ends_with(" level=warning msg=\"" + std::to_string(console->Dropped()) +
                                            " log lines were dropped: the output took nothing for 1 s\""))
      << out[out.size() - 2];
  Configure(ProcessOptions());
}

// The end with a backlog on both outputs, each read at 11.5 KB/s (115200
// baud) or stalled: every output still taking bytes gets the count of the
// lines the end dropped, then the last line, whatever the other one does; a
// stalled one gets nothing more.
TEST(LogOutputs, AtTheEndEachWorkingOutputGetsTheCountAndTheLastLine) {
  struct Case {
    std::string name;
    size_t consoleRate, fileRate;  // bytes a second; 0: stalled
  } cases[] = {{"both slow", 11500, 11500}, {"file stalled", 11500, 0}, {"console stalled", 0, 11500}};
  const std::string last = "msg=\"the last line\"\n";
  constexpr int kLines = 20;
  for (const Case& c : cases) {
    testkit::TempDir dir;
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // One page each: a write waits until the reader has taken the page before it.
    FullPipe consolePipe(PIPE_BUF), filePipe(PIPE_BUF);
    ASSERT_GE(consolePipe.fds[1], 0);
    ASSERT_GE(filePipe.fds[1], 0);
    Options options = ProcessOptions();
    options.console = std::make_shared<QueuedSink>(consolePipe.fds[1]);
    options.openFile = [&](const std::string&) -> std::expected<std::shared_ptr<Sink>, int> {
      return std::make_shared<QueuedSink>(filePipe.fds[1]);
    };
    Configure(options);
    InitLog("info", "end.log");
    for (int i = 0; i < kLines; ++i) LogInfo("line %d %v", i, std::string(1000, 'e'));

    struct Output {
      const char* name;
      FullPipe* pipe;
      size_t rate;
      std::string got;
    } outputs[] = {{"console", &consolePipe, c.consoleRate, {}}, {"file", &filePipe, c.fileRate, {}}};
    std::vector<std::thread> readers;
    for (Output& out : outputs) {
      if (out.rate == 0) continue;
      readers.emplace_back([&out, &last] {
        testkit::ReadPaced(out.pipe->fds[0], out.rate, &out.got, last, std::chrono::steady_clock::now() + kPatience);
      });
    }
    WriteLastAndClose(Level::Info, "the last line");
    Finish();
    for (std::thread& r : readers) r.join();

    for (Output& out : outputs) {
      const std::string where = c.name + ", " + out.name;
      if (out.rate == 0) {
        // The write in progress ends once the reader comes back; nothing follows it.
        std::string drained;
        for (size_t before = SIZE_MAX; drained.size() != before;) {
          before = drained.size();
          for (int i = 0; i < 3; ++i) out.pipe->ReadSome(&drained);
        }
        EXPECT_FALSE(drained.contains("the last line")) << where;
        continue;
      }
      ASSERT_TRUE(out.got.starts_with(out.pipe->fill)) << where;
      const std::vector<std::string> lines = testkit::LinesOf(out.got.substr(out.pipe->fill.size()));
      ASSERT_GE(lines.size(), 2u) << where;
      EXPECT_TRUE(lines.back().ends_with(" level=info msg=\"the last line\"")) << where << ": " << lines.back();
      const size_t kept = lines.size() - 2;
      for (size_t i = 0; i < kept; ++i) {
        ASSERT_TRUE(lines[i].contains(Sprintf(" msg=\"line %d e", i))) << where << ": line " << i;
      }
      EXPECT_TRUE(lines[kept].ends_with(" level=warning msg=\"" + std::to_string(kLines - kept) +
                                        " log lines were dropped: the program ended before they were written\""))
          << where << ": " << lines[kept];
    }
    Configure(ProcessOptions());
  }
}

// The end's limits count from its start, so the exit stays under 2 s however
// slow the outputs are.
TEST(LogOutputs, TheEndsLimitsCountFromItsStart) {
  struct Recording : Sink {
    Clock::time_point flushBy, endBy;
    void Write(std::string_view) override {}
    bool Flush(std::chrono::milliseconds limit) override {
      flushBy = Clock::now() + limit;
      return false;
    }
    void Finish(Clock::time_point by) override { endBy = by; }
  };
  auto console = std::make_shared<Recording>(), early = std::make_shared<Recording>();
  Options options = ProcessOptions();
  options.console = console;
  options.early = early;
  Configure(options);
  WriteLastAndClose(Level::Info, "the last line");
  const auto start = Sink::Clock::now();
  Finish();
  Configure(ProcessOptions());
  for (const auto& out : {console, early}) {
    EXPECT_LE(out->flushBy, start + kFlushLimit + std::chrono::milliseconds(100));
    EXPECT_LT(out->endBy - start, std::chrono::seconds(2));
    EXPECT_GE(out->endBy, start + kEndLimit);
  }
}

}  // namespace
}  // namespace kestrane::logging
