// The queued output: what it keeps of a slow output, what it drops of a
// stalled one and how it says so, cut lines, and a flush that waits.
#include "pkg/log/sink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "pkg/log/log.h"
#include "testing/slow_reader.h"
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

// An output of a kind a farmer's console or log file can be: the writing
// end for the sink, the reading end for the test.
struct Output {
  int write = -1, read = -1;
  Output() = default;
  Output(Output&& o) noexcept : write(std::exchange(o.write, -1)), read(std::exchange(o.read, -1)) {}
  ~Output() {
    ::close(write);
    ::close(read);
  }
};

// A pipe whose reading end the test drains when it chooses.
struct Pipe : Output {
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    read = fds[0];
    write = fds[1];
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

// A socket pair that keeps every write call as one message, so the reader
// sees the size of each call and where it ends.
struct Packets : Output {
  Packets() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return;
    read = fds[0];
    write = fds[1];
  }
  // The next write call's bytes; empty when none comes within wait.
  std::string Next(std::chrono::milliseconds wait) {
    pollfd p{read, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
    std::string buf(1 << 20, '\0');
    const ssize_t n = ::recv(read, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }
};

// Line i of a mix of lengths around PIPE_BUF, a few of them longer.
std::string MixedLine(int i) {
  static constexpr size_t kLengths[] = {90, 1500, 3000, PIPE_BUF - 20, PIPE_BUF - 11, 700, PIPE_BUF + 500, 40};
  char head[32];
  std::snprintf(head, sizeof head, "line %05d ", i);
  std::string line = head;
  line.resize(kLengths[i % std::size(kLengths)] - 1, 'z');
  return line + "\n";
}

// The end of one output, as the logger ends them all.
void End(Sink& sink, Sink::Clock::time_point flushBy, Sink::Clock::time_point endBy) {
  Sink* const outputs[] = {&sink};
  logging::End(outputs, flushBy, endBy);
}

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
  EXPECT_TRUE(sink.Flush(kPatience));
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
// then freed: a line crossing the limit is cut, and so may be the warning
// line that reports it.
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
    // Writes a line with the file limited to limit bytes.
    const auto write = [&](const char* line, rlim_t limit) {
      rlimit small = old;
      small.rlim_cur = limit;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      sink.Write(line);
      ASSERT_TRUE(sink.Flush(kPatience)) << c.name << ": " << line;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    };
    write("first line\n", old.rlim_cur);
    write("second line\n", 16);       // "first line\n" and 5 bytes of it
    write("third line\n", 16 + 11);   // a line feed, then 10 bytes of the warning line
    write("fourth line\n", old.rlim_cur);
    write("fifth line\n", old.rlim_cur);
    ::close(fd);

    std::vector<uint8_t> bytes = testkit::ReadFileBytes(dir.File("out.log"));
    const std::vector<std::string> lines = testkit::LinesOf(std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(lines.size(), 6u) << c.name;
    EXPECT_EQ(lines[0], "first line") << c.name;
    EXPECT_EQ(lines[1], "secon") << c.name;
    EXPECT_EQ(lines[2], "time=\"" + lines[3].substr(6, 4)) << c.name;
    // The second line, and the third with the warning line that carried its count.
    EXPECT_TRUE(lines[3].ends_with(" level=warning msg=\"2 log lines were dropped: writing them failed: File too large\""))
        << c.name << ": " << lines[3];
    EXPECT_EQ(lines[4], "fourth line") << c.name;
    EXPECT_EQ(lines[5], "fifth line") << c.name;
    EXPECT_EQ(sink.Dropped(), 2u) << c.name;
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

// With lines waiting (the reader paused), each write call still carries
// whole lines only, and no more than PIPE_BUF bytes unless one line alone is
// longer: on a pipe such a call is all or nothing.
TEST(QueuedSink, EveryWriteCallCarriesWholeLinesUpToPipeBuf) {
  Packets packets;
  ASSERT_GE(packets.write, 0);
  QueuedSink sink(packets.write);
  constexpr int kLines = 400;  // about 750 KB: the socket fills, the queue takes the rest
  std::string want;
  for (int i = 0; i < kLines; ++i) {
    sink.Write(MixedLine(i));
    want += MixedLine(i);
  }
  std::string got;
  size_t calls = 0;
  while (got.size() < want.size()) {
    const std::string call = packets.Next(kPatience);
    ASSERT_FALSE(call.empty()) << "nothing more after " << got.size() << " of " << want.size() << " bytes";
    ++calls;
    ASSERT_TRUE(call.ends_with('\n')) << "call " << calls << " ends inside a line";
    const size_t lines = static_cast<size_t>(std::count(call.begin(), call.end(), '\n'));
    EXPECT_TRUE(call.size() <= PIPE_BUF || lines == 1) << "call " << calls << ": " << call.size() << " bytes, " << lines << " lines";
    got += call;
  }
  EXPECT_TRUE(got == want) << "the lines arrived out of order or changed";
  EXPECT_LT(calls, static_cast<size_t>(kLines)) << "short lines are still written together";
  EXPECT_EQ(sink.Dropped(), 0u);
}

// An output idle for longer than the stall time, which then stops for a moment:
// the lines that begin to wait get the whole stall time, counted from then.
TEST(QueuedSink, AnOutputIdleForLongGetsTheWholeStallTimeWhenItStops) {
  Pipe pipe;
  ASSERT_GE(pipe.write, 0);
  QueuedSink sink(pipe.write, 8 << 10);
  sink.Write("before\n");
  ASSERT_TRUE(sink.Flush(kPatience));
  std::string got;
  pipe.ReadSome(&got, 0ms);
  ASSERT_EQ(got, "before\n");
  std::this_thread::sleep_for(QueuedSink::kStallTime + 200ms);  // idle
  // The output stops: its pipe is full until the reader comes back shortly.
  const std::string fill(static_cast<size_t>(::fcntl(pipe.write, F_GETPIPE_SZ)), 'f');
  ASSERT_EQ(::write(pipe.write, fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
  constexpr int kLines = 40;  // 40 KiB: the queue takes 8
  std::atomic<bool> written{false};
  std::thread reader([&] {
    std::this_thread::sleep_for(QueuedSink::kStallTime / 10);
    while (!written) pipe.ReadSome(&got, 10ms);
  });
  for (int i = 0; i < kLines; ++i) sink.Write(BurstLine(2 * i));
  EXPECT_TRUE(sink.Flush(kPatience));
  written = true;
  reader.join();
  while (pipe.ReadSome(&got, 0ms) > 0) {
  }
  EXPECT_EQ(sink.Dropped(), 0u);
  std::string want = "before\n" + fill;
  for (int i = 0; i < kLines; ++i) want += BurstLine(2 * i);
  EXPECT_TRUE(got == want) << "got " << got.size() << " bytes of " << want.size();
}

// A line longer than the whole queue (a long path in the configuration can
// make one) is written when nothing else waits, and so is what follows it.
TEST(QueuedSink, ALineLongerThanTheQueueIsWritten) {
  Pipe pipe;
  ASSERT_GE(pipe.write, 0);
  QueuedSink sink(pipe.write, 100);
  const std::string longLine = std::string(300, 'l') + "\n";
  sink.Write(longLine);
  sink.Write("short\n");
  EXPECT_TRUE(sink.Flush(kPatience));
  std::string got;
  pipe.ReadSome(&got, 0ms);
  EXPECT_EQ(got, longLine + "short\n");
  EXPECT_EQ(sink.Dropped(), 0u);
}

// What an output got at the end, of total lines: the first ones as written
// (matches checks line i), then the count of the rest when the end dropped
// any, then "last line". *kept is how many were written.
void ExpectKeptThenCountThenLast(const std::string& got, size_t total,
                                 const std::function<bool(size_t, const std::string&)>& matches, size_t* kept) {
  const std::vector<std::string> lines = testkit::LinesOf(got);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines.back(), "last line");
  *kept = 0;
  while (*kept < total && *kept + 1 < lines.size() && matches(*kept, lines[*kept])) ++*kept;
  if (*kept == total && lines.size() == total + 1) return;  // nothing dropped
  ASSERT_EQ(lines.size(), *kept + 2) << "line " << *kept << " is neither the next one nor the count: " << lines[*kept];
  EXPECT_TRUE(std::regex_match(lines[*kept], std::regex("time=\"[^\"]+\" level=warning msg=\"" +
                                                        std::to_string(total - *kept) +
                                                        " log lines were dropped: the program ended before they were written\"")))
      << lines[*kept] << " (" << *kept << " of " << total << " kept)";
}

// The end of a process whose output still takes bytes, slowly: what it had no
// time for is dropped and counted, and the count and the last line get out.
TEST(QueuedSink, AtTheEndAWorkingOutputGetsTheCountThenTheLastLine) {
  Packets packets;
  ASSERT_GE(packets.write, 0);
  QueuedSink sink(packets.write);
  constexpr int kLines = 300;  // 900 KB: the socket and the queue hold them without a wait
  for (int i = 0; i < kLines; ++i) sink.Write(std::string(2990, 'q') + Sprintf(" %05d\n", i));
  std::string got;
  std::thread reader([&] {
    // Far slower than the writer: a write call every 5 ms, at most 800 KB/s.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!got.ends_with("last line\n") && std::chrono::steady_clock::now() < deadline) {
      got += packets.Next(100ms);
      std::this_thread::sleep_for(5ms);
    }
  });
  sink.Close("last line\n");
  sink.Write("after the last\n");
  const auto flushBy = Sink::Clock::now() + 200ms;
  End(sink, flushBy, flushBy + kPatience);
  reader.join();

  size_t kept = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectKeptThenCountThenLast(
      got, kLines, [](size_t i, const std::string& line) { return line.ends_with(Sprintf(" %05d", i)); }, &kept));
  EXPECT_LT(kept, static_cast<size_t>(kLines)) << "the reader was fast enough to leave nothing to drop";
  EXPECT_EQ(sink.Dropped(), kLines - kept);
}

// The end of a process whose output has stalled: it gets nothing more, and
// the end does not wait for it.
TEST(QueuedSink, AtTheEndAStalledOutputGetsNothingMore) {
  Pipe pipe;
  ASSERT_GE(pipe.write, 0);
  QueuedSink sink(pipe.write);
  constexpr int kLines = 40;  // more than the pipe holds
  for (int i = 0; i < kLines; ++i) sink.Write(BurstLine(2 * i));
  std::this_thread::sleep_for(QueuedSink::kStallTime + 200ms);  // nothing read: stalled
  sink.Close("last line\n");
  const auto flushBy = Sink::Clock::now() + 100ms;
  auto finished = std::async(std::launch::async, [&] { End(sink, flushBy, flushBy + kPatience); });
  EXPECT_EQ(finished.wait_for(kPatience / 3), std::future_status::ready) << "the end waited on a stalled output";
  finished.wait();
  // The reader comes back: only whole lines queued before the stall, the one
  // being written included.
  std::string got;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) pipe.ReadSome(&got, 10ms);
  });
  EXPECT_TRUE(sink.Flush(kPatience)) << "the write in progress never ended";
  stop = true;
  reader.join();
  while (pipe.ReadSome(&got, 0ms) > 0) {
  }
  const std::vector<std::string> lines = testkit::LinesOf(got);
  ASSERT_LT(lines.size(), static_cast<size_t>(kLines));
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i] + "\n", BurstLine(static_cast<int>(2 * i))) << "line " << i;
  EXPECT_TRUE(got.ends_with('\n'));
  EXPECT_EQ(sink.Dropped(), kLines + 1 - lines.size());  // the last line too
}

// The pipe is full: a line of the test's in a write that waits, until the
// reader frees a page.
std::string FillPipe(int fd) {
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  if (size <= 0) return "";
  const std::string fill(static_cast<size_t>(size), 'f');
  return ::write(fd, fill.data(), fill.size()) == static_cast<ssize_t>(fill.size()) ? fill : "";
}

std::string LongLine(int i) { return Sprintf("%05d ", i) + std::string(3000, 's') + "\n"; }

bool IsLongLine(size_t i, const std::string& line) { return line + "\n" == LongLine(static_cast<int>(i)); }

// A queue that three LongLines fill in front of a full pipe: the first in a
// write that waits for the reader, two queued.
struct FullQueue {
  Pipe pipe;
  std::string fill = FillPipe(pipe.write);
  QueuedSink sink{pipe.write, 3 * LongLine(0).size()};
};

// The end begins while a line waits for room: it stops waiting and is
// dropped, counted as lost to the end, not to a stall. The last line needs
// no room: it follows the count although the queue is full.
TEST(QueuedSink, HurriedALineWaitingForRoomIsDroppedAtOnce) {
  FullQueue q;
  ASSERT_FALSE(q.fill.empty());
  auto& [pipe, fill, sink] = q;
  // One line in a write that waits for the reader, two queued (the queue is
  // full), one waiting for room.
  for (int i = 0; i < 3; ++i) sink.Write(LongLine(i));
  auto waiting = std::async(std::launch::async, [&] { sink.Write(LongLine(3)); });
  EXPECT_EQ(waiting.wait_for(QueuedSink::kStallTime / 10), std::future_status::timeout);
  sink.Hurry();
  ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);

  std::string got;
  std::thread reader([&] { pipe.ReadUntilEnd(&got, "last line\n"); });
  sink.Close("last line\n");
  const auto flushBy = Sink::Clock::now() + kPatience;
  End(sink, flushBy, flushBy);
  reader.join();
  ASSERT_TRUE(got.starts_with(fill + LongLine(0) + LongLine(1) + LongLine(2))) << got.size();
  const std::vector<std::string> lines = testkit::LinesOf(got.substr(fill.size() + 3 * LongLine(0).size()));
  ASSERT_EQ(lines.size(), 2u) << got.substr(fill.size());
  EXPECT_TRUE(lines[0].ends_with(" level=warning msg=\"1 log lines were dropped: the program ended before they were written\""))
      << lines[0];
  EXPECT_EQ(lines[1], "last line");
  EXPECT_EQ(sink.Dropped(), 1u);
}

// The end comes while a stall's gap is still queued: its lines are in the
// count the output gets, once each.
TEST(QueuedSink, AtTheEndTheCountTakesInLinesAStallDropped) {
  FullQueue q;
  ASSERT_FALSE(q.fill.empty());
  auto& [pipe, fill, sink] = q;
  // Line 0 in a write that waits, 1 and 2 queued (the queue is full), the
  // rest dropped once the output has taken nothing for the stall time.
  constexpr int kLines = 8;
  for (int i = 0; i < kLines; ++i) sink.Write(LongLine(i));
  ASSERT_EQ(sink.Dropped(), kLines - 3u);
  // The reader frees one page: line 0 gets out, so the output works again.
  std::string got;
  while (got.size() < PIPE_BUF) pipe.ReadSome(&got, kPatience, PIPE_BUF - got.size());
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (pipe.Pending() < fill.size() - PIPE_BUF + LongLine(0).size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  sink.Close("last line\n");
  sink.DropBacklog();  // the gap still queued
  std::thread reader([&] { pipe.ReadUntilEnd(&got, "last line\n"); });
  sink.Finish(Sink::Clock::now() + kPatience);
  reader.join();

  ASSERT_TRUE(got.starts_with(fill)) << got.size();
  size_t kept = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectKeptThenCountThenLast(got.substr(fill.size()), kLines, IsLongLine, &kept));
  EXPECT_EQ(sink.Dropped(), kLines - kept);
}

// An output still working when the end's limit comes gets nothing after it,
// even when it could take the rest a moment later.
TEST(QueuedSink, NothingGoesOutAfterTheEndsLimit) {
  Pipe pipe;
  ASSERT_GE(pipe.write, 0);
  // Room for one page: a line of two is in a write that waits once half of
  // it is in.
  const std::string fill(static_cast<size_t>(::fcntl(pipe.write, F_GETPIPE_SZ)) - PIPE_BUF, 'f');
  ASSERT_EQ(::write(pipe.write, fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
  QueuedSink sink(pipe.write);
  const std::string first = std::string(2 * PIPE_BUF - 1, 'h') + "\n";
  sink.Write(first);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (pipe.Pending() < fill.size() + PIPE_BUF && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  sink.Write(LongLine(1));
  sink.Close("last line\n");
  sink.DropBacklog();  // lines began to wait just now: the output works
  // The reader comes back after the limit, and before the stall time runs out.
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(QueuedSink::kStallTime / 2);
    pipe.ReadUntilEnd(&got, first);
    while (pipe.ReadSome(&got, QueuedSink::kStallTime / 4) > 0) {
    }
  });
  sink.Finish(Sink::Clock::now() + QueuedSink::kStallTime / 10);
  reader.join();
  EXPECT_TRUE(got == fill + first) << got.substr(std::min(got.size(), fill.size() + first.size()));
  EXPECT_EQ(sink.Dropped(), 2u);  // line 1 and the last line
}

// A line lost to a failed write is reported by a warning line, which counts
// towards the bytes of the write call it goes in like any other line.
TEST(QueuedSink, AWarningLineCountsTowardsTheWriteLimit) {
  Packets packets;
  ASSERT_GE(packets.write, 0);
  // A message longer than the send buffer fails whole (EMSGSIZE).
  const int sendBuffer = 4096;  // the kernel doubles it
  ASSERT_EQ(::setsockopt(packets.write, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
  QueuedSink sink(packets.write);
  const std::string tooLong = std::string(3 * sendBuffer, 'x') + "\n";
  const std::string full = std::string(PIPE_BUF - 10, 'y') + "\n";
  std::string got;
  std::vector<std::string> calls;
  std::thread reader([&] {
    while (!got.ends_with("last\n")) {
      const std::string call = packets.Next(kPatience);
      if (call.empty()) return;
      calls.push_back(call);
      got += call;
    }
  });
  for (const std::string& line : {std::string("first\n"), tooLong, full, std::string("last\n")}) {
    sink.Write(line);
    ASSERT_TRUE(sink.Flush(kPatience));
  }
  reader.join();
  for (const std::string& call : calls) {
    const size_t lines = static_cast<size_t>(std::count(call.begin(), call.end(), '\n'));
    EXPECT_TRUE(call.size() <= PIPE_BUF || lines == 1) << call.size() << " bytes, " << lines << " lines";
  }
  const std::vector<std::string> lines = testkit::LinesOf(got);
  ASSERT_EQ(lines.size(), 4u) << got.size();
  EXPECT_EQ(lines[0], "first");
  EXPECT_TRUE(lines[1].ends_with(" level=warning msg=\"1 log lines were dropped: writing them failed: " +
                                 std::string(std::strerror(EMSGSIZE)) + "\""))
      << lines[1];
  EXPECT_EQ(lines[2] + "\n", full);
  EXPECT_EQ(lines[3], "last");
}

// A pipe of one page: room comes a page at a time.
Output OnePagePipe() {
  Pipe pipe;
  ::fcntl(pipe.write, F_SETPIPE_SZ, PIPE_BUF);
  return Output(std::move(pipe));
}

// A pseudo-terminal, raw as a serial console or in the usual mode a login
// leaves it in (output processing on: a line feed goes out as CR LF).
Output PseudoTerminal(bool raw) {
  Output o;
  o.read = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[64];
  if (o.read < 0 || ::grantpt(o.read) != 0 || ::unlockpt(o.read) != 0 || ::ptsname_r(o.read, name, sizeof name) != 0) return o;
  o.write = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (o.write < 0 || ::tcgetattr(o.write, &t) != 0) return o;
  if (raw) ::cfmakeraw(&t);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(o.write, TCSANOW, &t);
  return o;
}

// A unix stream socket, as a service manager's journal gives a service.
Output UnixSocket(int sendBuffer) {
  Output o;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return o;
  o.read = fds[0];
  o.write = fds[1];
  ::setsockopt(o.write, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  return o;
}

// The output with its shared file description made non-blocking, as a
// process sharing it may leave it.
Output NonBlocking(Output o) {
  ::fcntl(o.write, F_SETFL, ::fcntl(o.write, F_GETFL) | O_NONBLOCK);
  return o;
}

// Every kind of output counts as working while it takes bytes, however late
// the kernel wakes a writer waiting on it: a burst that waits for room for
// seconds loses nothing, and at the end the output gets whole lines, the
// count of those the end dropped, then the last line. Each is read well
// below the rate at which its kernel wakes a waiting writer in time.
TEST(QueuedSink, EveryKindOfOutputWorksWhileItTakesBytes) {
  struct Case {
    const char* name;
    Output (*make)();
    size_t rate, readBytes;  // bytes a second, at most this much a read
    size_t queue;            // more than the end has time for
    int lines;               // what the output holds, the queue holds, and 2 s of reading
    const char* lastLine;    // as the reader gets it
  } cases[] = {
      {"pipe of one page, 4 KiB/s", [] { return OnePagePipe(); }, 4096, 0, 8 << 10, 20, "last line\n"},
      {"raw terminal, 11.5 KB/s", [] { return PseudoTerminal(true); }, 11500, 1000, 23000, 68, "last line\n"},
      {"terminal in its usual mode, 6 KB/s", [] { return PseudoTerminal(false); }, 6000, 1000, 12000, 44, "last line\r\n"},
      {"unix socket, 20 KB/s", [] { return UnixSocket(16 << 10); }, 20000, 4096, 40000, 112, "last line\n"},
      {"unix socket left non-blocking by another process, 20 KB/s", [] { return NonBlocking(UnixSocket(16 << 10)); },
       20000, 4096, 40000, 112, "last line\n"},
  };
  const auto line = [](int i) { return Sprintf("%05d ", i) + std::string(1000, 't') + "\n"; };
  for (const Case& c : cases) {
    Output out = c.make();
    ASSERT_GE(out.write, 0) << c.name;
    QueuedSink sink(out.write, c.queue);
    std::string got;
    std::thread reader([&] {
      testkit::ReadPaced(out.read, c.rate, &got, c.lastLine, std::chrono::steady_clock::now() + 4 * kPatience,
                         c.readBytes);
    });
    for (int i = 0; i < c.lines; ++i) sink.Write(line(i));
    EXPECT_EQ(sink.Dropped(), 0u) << c.name << ": counted as stalled";
    sink.Close("last line\n");
    const auto start = Sink::Clock::now();
    End(sink, start + kFlushLimit, start + kEndLimit);
    EXPECT_LT(Sink::Clock::now() - start, 2s) << c.name << ": the exit waited on the output";
    reader.join();

    std::erase(got, '\r');
    size_t kept = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectKeptThenCountThenLast(
        got, static_cast<size_t>(c.lines), [&](size_t i, const std::string& text) { return text + "\n" == line(static_cast<int>(i)); },
        &kept))
        << c.name;
    EXPECT_EQ(sink.Dropped(), c.lines - kept) << c.name;
  }
}

// Lines stay whole on a terminal that another process writes to as well,
// while it takes what it is given: a write call to a terminal is kept from
// other writers while it waits within it. Two sinks on one terminal stand
// for two processes.
TEST(QueuedSink, LinesStayWholeOnATerminalOthersWriteTo) {
  for (const size_t length : {300, 1000, 4000}) {
    Output out = PseudoTerminal(false);
    ASSERT_GE(out.write, 0);
    constexpr int kLines = 300;
    const auto line = [&](char who, int i) { return Sprintf("%c %05d ", who, i) + std::string(length - 9, who) + "\n"; };
    std::string got;
    std::thread reader([&] {
      testkit::ReadPaced(out.read, 1'000'000, &got, "end\r\n", std::chrono::steady_clock::now() + 4 * kPatience, 50 << 10);
    });
    {
      QueuedSink a(out.write, 8 << 10), b(out.write, 8 << 10);
      std::thread other([&] {
        for (int i = 0; i < kLines; ++i) b.Write(line('b', i));
        EXPECT_TRUE(b.Flush(kPatience));
      });
      for (int i = 0; i < kLines; ++i) a.Write(line('a', i));
      EXPECT_TRUE(a.Flush(kPatience));
      other.join();
    }
    ASSERT_EQ(::write(out.write, "end\n", 4), 4);
    reader.join();
    std::erase(got, '\r');
    ASSERT_TRUE(got.ends_with("end\n"));
    got.resize(got.size() - 4);
    int next[2] = {0, 0};
    for (const std::string& text : testkit::LinesOf(got)) {
      const int who = text.starts_with('a') ? 0 : 1;
      ASSERT_EQ(text + "\n", line(who == 0 ? 'a' : 'b', next[who])) << length << "-byte lines: a line was split";
      ++next[who];
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
  }
}

// The outputs end side by side: while one is waited for, the others have
// had their backlog dropped already, so their count and last line are on the
// way. Each output here uses up every limit it is given.
TEST(End, NoOutputUsesUpAnothersTime) {
  struct Slow : Sink {
    Clock::time_point droppedAt = Clock::time_point::max();
    void Write(std::string_view) override {}
    bool Flush(std::chrono::milliseconds limit) override {
      std::this_thread::sleep_for(limit);
      return false;
    }
    void DropBacklog() override { droppedAt = Clock::now(); }
    void Finish(Clock::time_point endBy) override { std::this_thread::sleep_until(endBy); }
  } a, b;
  const auto flushBy = Sink::Clock::now() + 50ms, endBy = flushBy + 200ms;
  Sink* const outputs[] = {&a, &b};
  End(outputs, flushBy, endBy);
  EXPECT_LT(a.droppedAt, endBy);
  EXPECT_LT(b.droppedAt, endBy);
}

}  // namespace
}  // namespace kestrane::logging
