#include "utils/descriptors.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace kestrane::utils {
namespace {

// Runs OpenMissingStandardDescriptors in a child started without one standard
// descriptor; standard error (when not the one closed) goes to a pipe.
struct ChildRun {
  int status;       // the exit status: on return, the access mode the descriptor got,
                    // plus kMissing << fd for each fd it records as missing at start
  std::string err;  // what it wrote on standard error
};
constexpr int kMissing = 4;

ChildRun RunWithout(int closed, const char* nullDevice) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {-1, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::close(closed);
    OpenMissingStandardDescriptors(nullDevice);
    int status = ::fcntl(closed, F_GETFL) & O_ACCMODE;
    for (int fd = 0; fd <= 2; ++fd) status |= WasMissingAtStart(fd) ? kMissing << fd : 0;
    ::_exit(status);
  }
  ::close(pipeFds[1]);
  std::string err;
  char buf[256];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST(OpenMissingStandardDescriptors, OpensTheDeviceOrSaysWhyItEnds) {
  // Opened: input for reading, output for writing, recorded as missing
  // (that one alone), nothing said.
  EXPECT_EQ(RunWithout(0, "/dev/null").status, O_RDONLY | kMissing << 0);
  EXPECT_EQ(RunWithout(1, "/dev/null").status, O_WRONLY | kMissing << 1);
  EXPECT_EQ(RunWithout(0, "/dev/null").err, "");

  // Without the device: status 1, and a line naming it when standard error is there.
  struct Case {
    int closed;
    std::string err;
  } cases[] = {
      {0, "error: cannot open /nonexistent/null for the missing standard input: No such file or directory\n"},
      {1, "error: cannot open /nonexistent/null for the missing standard output: No such file or directory\n"},
      {2, ""},
  };
  for (const Case& c : cases) {
    ChildRun run = RunWithout(c.closed, "/nonexistent/null");
    EXPECT_EQ(run.status, 1) << c.closed;
    EXPECT_EQ(run.err, c.err) << c.closed;
  }
}

}  // namespace
}  // namespace kestrane::utils
