// The queued output: what it keeps of a slow output, what it drops of a
// stalled one and how it says so, cut lines, and a flush that waits.
#include "pkg/log/sink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/temp_dir.h"

namespace kestrane::logging {
namespace {

using namespace std::chrono_literals;

// Generous for emulated runs, yet a blocked test fails in seconds, not at CTest's limit.
constexpr auto kPatience = std::chrono::seconds(30);

// Line i of a burst: its number, then 4 KiB of filler, or for every odd i
// only a few bytes (a line that still fits when a long one does not).
std::string BurstLine(int i) {
  char head[32];
  std::snprintf(head, sizeof head, "line %05d ", i);
  return head + std::string(i % 2 == 0 ? 4096 : 8, 'x') + "\n";
}

// A pipe whose reading end the test drains when it chooses.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    ::close(read);
    ::close(write);
  }
  // Reads what has arrived, waiting at most wait for the first byte; appends it to got.
  size_t ReadSome(std::string* got, std::chrono::milliseconds wait, size_t max = 1 << 16) {
    pollfd p{read, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return 0;
    std::string buf(max, '\0');
    const ssize_t n = ::read(read, buf.data(), buf.size());
    if (n <= 0) return 0;
    got->append(buf.data(), static_cast<size_t>(n));
    return static_cast<size_t>(n);
  }
  // Reads until got ends with text or the deadline passes.
  void ReadUntilEnd(std::string* got, std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!got->ends_with(text) && std::chrono::steady_clock::now() < deadline) ReadSome(got, 100ms);
  }
  size_t Pending() const {
    int n = 0;
    return ::ioctl(read, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
  }
};

TEST(QueuedSink, ASlowOutputLosesNothing) {
  Pipe pipe;
  ASSERT_GE(pipe.write, 0);
  QueuedSink sink(pipe.write);
  constexpr int kLines = 4000;  // 8 MiB: the queue fills many times over
  std::string got;
  std::thread reader([&] {
    const std::string last = BurstLine(kLines - 1);
    const auto deadline = std::chrono::steady_clock::now() + 4 * kPatience;
    while (!got.ends_with(last) && std::chrono::steady_clock::now() < deadline) {
      pipe.ReadSome(&got, 100ms, 16 << 10);
      std::this_thread::sleep_for(2ms);  // about 8 MB/s
    }
  });
  for (int i = 0; i < kLines; ++i) sink.Write(BurstLine(i));
  reader.join();
  EXPECT_EQ(sink.Dropped(), 0u);
  std::string want;
  for (int i = 0; i < kLines; ++i) want += BurstLine(i);
  EXPECT_TRUE(got == want) << "got " << got.size() << " bytes of " << want.size();
}

TEST(QueuedSink, AStalledOutputCostsLinesAndSaysHowMany) {
  Pipe pipe;
  ASSERT_GE(pipe.write, 0);
  QueuedSink sink(pipe.write);
  constexpr int kLines = 2000;
  // Nobody reads: a sink that waited for room for ever would never return.
  auto burst = std::async(std::launch::async, [&] {
    for (int i = 0; i < kLines; ++i) sink.Write(BurstLine(i));
  });
  if (burst.wait_for(kPatience) != std::future_status::ready) {
    std::string drained;
    while (burst.wait_for(0s) != std::future_status::ready) pipe.ReadSome(&drained, 100ms);
    FAIL() << "the burst waited on an output that took nothing";
  }
  const size_t dropped = sink.Dropped();
  EXPECT_GT(dropped, 0u);

  // The reader resumes: the lines queued before the stall, then the count of
  // those lost (in one line: once stalled, a line that would fit is dropped
  // too), then what is logged from then on.
  std::string got;
  std::thread reader([&] { pipe.ReadUntilEnd(&got, "after 2\n"); });
  sink.Flush(kPatience);
  sink.Write("after 1\n");
  sink.Write("after 2\n");
  reader.join();
  const std::vector<std::string> lines = testkit::LinesOf(got);
  ASSERT_GE(lines.size(), 3u) << got.size();
  const size_t kept = lines.size() - 3;
  for (size_t i = 0; i < kept; ++i) {
    ASSERT_EQ(lines[i] + "\n", BurstLine(static_cast<int>(i))) << "line " << i;
  }
  EXPECT_EQ(kept + dropped, static_cast<size_t>(kLines));
  EXPECT_TRUE(std::regex_match(lines[kept], std::regex("time=\"[^\"]+\" level=warning msg=\"" +
                                                       std::to_string(dropped) +
                                                       " log lines were dropped: the output took nothing for 1 s\"")))
      << lines[kept];
  EXPECT_EQ(lines[kept + 1], "after 1");
  EXPECT_EQ(lines[kept + 2], "after 2");
  EXPECT_EQ(sink.Dropped(), dropped);
}

// Starts no thread, as under a process limit.
void NoThread(std::function<void()>) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }

// A file that takes bytes up to a size limit, as a disk that fills and is
// then freed: a line crossing the limit is cut.
TEST(QueuedSink, ACutLineNeverRunsIntoTheNext) {
  struct Case {
    std::string name;
    thread::Start start;
  } cases[] = {{"writer thread", thread::StartDetached}, {"no writer thread", NoThread}};
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    testkit::TempDir dir;
    const int fd = ::open(dir.File("out.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    QueuedSink sink(fd, QueuedSink::kMaxQueuedBytes, c.start);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    sink.Write("first line\n");
    sink.Flush(kPatience);
    rlimit small = old;
    small.rlim_cur = 16;  // "first line\n" and 5 bytes of the next
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    sink.Write("second line\n");
    sink.Flush(kPatience);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    sink.Write("third line\n");
    sink.Flush(kPatience);
    ::close(fd);

    std::vector<uint8_t> bytes = testkit::ReadFileBytes(dir.File("out.log"));
    const std::vector<std::string> lines = testkit::LinesOf(std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(lines.size(), 4u) << c.name;
    EXPECT_EQ(lines[0], "first line") << c.name;
    EXPECT_EQ(lines[1], "secon") << c.name;
    EXPECT_TRUE(lines[2].ends_with(" level=warning msg=\"1 log lines were dropped: writing them failed: File too large\""))
        << c.name << ": " << lines[2];
    EXPECT_EQ(lines[3], "third line") << c.name;
    EXPECT_EQ(sink.Dropped(), 1u) << c.name;
  }
  std::signal(SIGXFSZ, oldHandler);
}

TEST(QueuedSink, WithoutAWriterThreadLinesAreWrittenAtOnce) {
  Pipe pipe;
  ASSERT_GE(pipe.write, 0);
  QueuedSink sink(pipe.write, QueuedSink::kMaxQueuedBytes, NoThread);
  sink.Write("one\n");
  sink.Write("two\n");
  EXPECT_EQ(pipe.Pending(), 8u);  // already there, with no flush
  std::string got;
  pipe.ReadSome(&got, 0ms);
  EXPECT_EQ(got, "one\ntwo\n");
}

TEST(QueuedSink, FlushWaitsForTheLineBeingWritten) {
  Pipe pipe;
  ASSERT_GE(pipe.write, 0);
  const size_t capacity = static_cast<size_t>(::fcntl(pipe.write, F_GETPIPE_SZ));
  QueuedSink sink(pipe.write);
  const std::string line = std::string(4 * capacity, 'y') + "\n";
  sink.Write(line);
  // Off the queue and in a write that waits for the reader.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (pipe.Pending() < capacity && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(pipe.Pending(), capacity);

  auto flushed = std::async(std::launch::async, [&] { sink.Flush(kPatience); });
  EXPECT_EQ(flushed.wait_for(300ms), std::future_status::timeout) << "Flush returned with the line half written";
  std::string got;
  pipe.ReadUntilEnd(&got, "\n");
  flushed.wait();
  EXPECT_EQ(got.size(), line.size());
}

}  // namespace
}  // namespace kestrane::logging
