// Runs a program as a child process with its standard output and error on
// pipes, for tests that check a whole process: output, exit status, signals.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrane::testkit {

struct ProcessResult {
  int exitCode = -1;   // set when the process exited
  int termSignal = 0;  // set when a signal ended it
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string cwd;                // working directory; empty keeps the test's
  std::vector<std::string> env;   // NAME=value added to (or replacing in) the environment
  bool closeStdout = false;       // close the reading end at once: writes fail with EPIPE
  bool stallStdout = false;       // never read standard output (see FillStdout)
  std::string stdinPath;          // standard input from this path; empty: /dev/null
  std::vector<int> closed;        // of 0, 1 and 2: left closed in the child
  std::string stdoutPath;         // standard output to this path (e.g. /dev/full); empty: a pipe
  std::vector<int> blocked;       // signals the child starts with blocked
  // Not 0: the child runs as this user and group (the test must be root),
  // with processes and threads limited to threadLimit (RLIMIT_NPROC, which
  // holds for every user but root). The program file is opened before the
  // switch, so the user need not reach the build tree.
  uid_t user = 0;
  rlim_t threadLimit = RLIM_INFINITY;
};

// What a child wrote on one stream: all of it, or when it wrote more than
// twice kKeep bytes, its first and last kKeep bytes, so a runaway child cannot
// take the test's memory.
class Capture {
 public:
  static constexpr size_t kKeep = size_t{1} << 20;
  void Append(const char* data, size_t n);
  bool Contains(std::string_view text) const;
  uint64_t dropped() const { return dropped_; }
  // The text, with a line naming the bytes dropped where they were.
  std::string Text() const;

 private:
  std::string head_, tail_;
  uint64_t dropped_ = 0;
};

class Process {
 public:
  // Starts program[0] (a path) with the arguments; a program of this build tree
  // goes through the emulator named by KESTRANE_EMULATOR when one is set (a
  // cross build's tests). Interrupt, terminate and broken-pipe signals start
  // with their default effect, and every signal but those of options.blocked
  // starts unblocked.
  Process(const std::vector<std::string>& program, const ProcessOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until standard output contains text; false after timeoutSec seconds or at its end.
  bool WaitForOutput(std::string_view text, int timeoutSec = 60);
  // Waits until the process has a handler installed for sig. Under an emulator,
  // whose own handlers hide the program's, until its main thread waits on a
  // pipe (the self-pipe of its signal handler).
  bool WaitForHandler(int sig, int timeoutSec = 60);
  void Signal(int sig);
  // With stallStdout: fills the pipe of standard output to the brim, so the
  // process's next write there would wait. The process's own descriptor keeps
  // its flags. Returns false when the pipe could not be filled.
  bool FillStdout();
  // Waits for the end (killing the process after timeoutSec) and collects its output.
  // Under an emulator every limit is five times as long.
  ProcessResult Wait(int timeoutSec = 60);

 private:
  void Reader(int fd, Capture* sink);
  // A wait limit in seconds, stretched for an emulated program.
  std::chrono::seconds Limit(int timeoutSec) const;

  pid_t pid_ = -1;
  bool emulated_ = false;
  bool reaped_ = false;
  int stalledOut_ = -1;  // the reading end nobody reads
  int filler_ = -1;      // a non-blocking writing end of that pipe, of its own
  std::mutex mu_;
  std::condition_variable cv_;
  Capture out_, err_;
  int openStreams_ = 0;
  std::vector<std::thread> readers_;
  ProcessResult result_;
};

// Fills a pipe to the brim through fd, a non-blocking writing end, so that
// the next write through a blocking end would wait. False when it could not.
bool FillPipe(int fd);

// The path of a program built in this build tree (KESTRANE_BUILD_DIR).
std::string BuiltProgram(const std::string& name);

}  // namespace kestrane::testkit
