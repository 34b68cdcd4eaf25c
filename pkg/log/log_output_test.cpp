// The real outputs after InitLog: standard output and the log file, written
// whole from many threads at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "pkg/log/log.h"
#include "testing/temp_dir.h"

namespace kestrane::logging {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

TEST(LogOutputs, ConcurrentLinesArriveWholeOnEveryOutput) {
  testing::TempDir dir;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // Standard output goes to a file while the lines are written.
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  int out = ::open(dir.File("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  ASSERT_GE(::dup2(out, STDOUT_FILENO), 0);
  ::close(out);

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
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);

  for (const std::string& name : {std::string("stdout.txt"), std::string("log/run.log")}) {
    std::vector<uint8_t> bytes = testing::ReadFileBytes(dir.File(name));
    std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines = Lines(text);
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

}  // namespace
}  // namespace kestrane::logging
