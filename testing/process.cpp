#include "testing/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace kestrane::testkit {
namespace {

std::vector<std::string> MergedEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (const std::string& x : extra) replaced |= x.substr(0, x.find('=')) == name;
    if (!replaced) env.push_back(kv);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The emulator a cross build runs its programs with (KESTRANE_EMULATOR, words
// separated by spaces); empty when programs run natively.
std::vector<std::string> Emulator() {
  std::vector<std::string> words;
  const char* e = std::getenv("KESTRANE_EMULATOR");
  std::istringstream in(e != nullptr ? e : "");
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Whether the main thread of pid sits in a system call on a pipe other than
// the standard streams, e.g. a read of a signal self-pipe.
bool BlockedOnPipe(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream in(proc + "/syscall");
  long nr = -1;
  std::string arg;
  if (!(in >> nr >> arg) || nr < 0) return false;  // "running" or not in a call
  const long fd = std::strtol(arg.c_str(), nullptr, 16);
  if (fd <= 2 || fd > 65535) return false;
  char target[256];
  const ssize_t n = ::readlink((proc + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  return n > 0 && std::string_view(target, static_cast<size_t>(n)).starts_with("pipe:");
}

}  // namespace

void Capture::Append(const char* data, size_t n) {
  const size_t toHead = std::min(n, kKeep - std::min(kKeep, head_.size()));
  head_.append(data, toHead);
  tail_.append(data + toHead, n - toHead);
  // Trimmed only once the tail holds twice what it keeps: the cost stays linear.
  if (tail_.size() > 2 * kKeep) {
    const size_t cut = tail_.size() - kKeep;
    tail_.erase(0, cut);
    dropped_ += cut;
  }
}

bool Capture::Contains(std::string_view text) const {
  if (head_.find(text) != std::string::npos || tail_.find(text) != std::string::npos) return true;
  if (dropped_ > 0 || tail_.empty() || text.size() < 2) return false;
  // Across the seam of head and tail, which are one run of bytes while nothing is dropped.
  const size_t fromHead = std::min(head_.size(), text.size() - 1);
  const std::string seam = head_.substr(head_.size() - fromHead) + tail_.substr(0, text.size() - 1);
  return seam.find(text) != std::string::npos;
}

std::string Capture::Text() const {
  if (dropped_ == 0 && tail_.size() <= kKeep) return head_ + tail_;
  // The tail as kept by now, of which only the last kKeep bytes are shown.
  const size_t extra = tail_.size() > kKeep ? tail_.size() - kKeep : 0;
  return head_ + "\n[process output: " + std::to_string(dropped_ + extra) + " bytes dropped]\n" + tail_.substr(extra);
}

Process::Process(const std::vector<std::string>& program, const ProcessOptions& options) {
  if (program.empty()) throw std::invalid_argument("no program");
  // Programs of this build tree are for the target; anything else (a shell) is native.
  emulated_ = !Emulator().empty() && program[0].starts_with(BuiltProgram(""));
  std::vector<std::string> argv = emulated_ ? Emulator() : std::vector<std::string>{};
  argv.insert(argv.end(), program.begin(), program.end());
  // Prepared before fork: the child may only make async-signal-safe calls.
  std::vector<std::string> env = MergedEnv(options.env);
  std::vector<char*> argvp, envp;
  for (const std::string& a : argv) argvp.push_back(const_cast<char*>(a.c_str()));
  argvp.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const char* stdinPath = options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str();
  const char* stdoutPath = options.stdoutPath.empty() ? nullptr : options.stdoutPath.c_str();
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : options.blocked) sigaddset(&mask, sig);

  const uid_t user = options.user;
  const rlimit threadLimit{options.threadLimit, options.threadLimit};
  const int programFd = user != 0 ? ::open(argvp[0], O_RDONLY | O_CLOEXEC) : -1;
  if (user != 0 && programFd < 0) throw std::runtime_error("cannot open " + argv[0]);

  bool closeFd[3] = {false, false, false};
  for (int fd : options.closed) {
    if (fd >= 0 && fd <= 2) closeFd[fd] = true;
  }

  // Under qemu-user, a child forked while other threads of the test run can
  // hang before it reaches exec: the emulator's own locks are copied held.
  // The child's end of execPipe closes at exec (or at its exit), so a child
  // that keeps it open that long never started the program: it is killed and
  // the fork tried again.
  constexpr int kExecLimitMs = 20'000;
  int outPipe[2], errPipe[2], execPipe[2];
  for (int attempt = 1;; ++attempt) {
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(execPipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int input = closeFd[0] ? -1 : ::open(stdinPath, O_RDONLY);
      const int output = stdoutPath != nullptr ? ::open(stdoutPath, O_WRONLY) : outPipe[1];
      const int targets[3] = {input, output, errPipe[1]};
      for (int fd = 0; fd <= 2; ++fd) {
        if (closeFd[fd]) {
          ::close(fd);
        } else {
          ::dup2(targets[fd], fd);
        }
      }
      struct sigaction sa{};
      sa.sa_handler = SIG_DFL;
      sigemptyset(&sa.sa_mask);
      ::sigaction(SIGINT, &sa, nullptr);
      ::sigaction(SIGTERM, &sa, nullptr);
      ::sigaction(SIGPIPE, &sa, nullptr);
      ::sigprocmask(SIG_SETMASK, &mask, nullptr);
      if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(127);
      if (user != 0 && (::setrlimit(RLIMIT_NPROC, &threadLimit) != 0 || ::setgroups(0, nullptr) != 0 ||
                        ::setgid(user) != 0 || ::setuid(user) != 0)) {
        ::_exit(126);
      }
      if (programFd >= 0) {
        ::fexecve(programFd, argvp.data(), envp.data());
      } else {
        ::execve(argvp[0], argvp.data(), envp.data());
      }
      ::_exit(127);
    }
    ::close(execPipe[1]);
    pollfd started{execPipe[0], POLLIN, 0};
    int ready;
    while ((ready = ::poll(&started, 1, kExecLimitMs)) < 0 && errno == EINTR) {
    }
    ::close(execPipe[0]);
    if (ready != 0) break;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
    if (attempt == 5) throw std::runtime_error("the child never reached exec: " + program[0]);
    std::fprintf(stderr, "testkit: a child for %s never reached exec; forking again\n", program[0].c_str());
  }
  if (programFd >= 0) ::close(programFd);
  if (options.stallStdout) {
    // Opening the pipe again through /proc gives a description of its own,
    // so this end can be non-blocking while the child's stays as it is.
    filler_ = ::open(("/proc/self/fd/" + std::to_string(outPipe[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  std::vector<std::pair<int, Capture*>> streams;
  if (options.closeStdout) {
    ::close(outPipe[0]);
  } else if (options.stallStdout) {
    stalledOut_ = outPipe[0];
  } else {
    streams.emplace_back(outPipe[0], &out_);
  }
  streams.emplace_back(errPipe[0], &err_);
  // Counted before any reader starts: a stream that ends at once counts itself down.
  openStreams_ = static_cast<int>(streams.size());
  for (const auto& [fd, sink] : streams) readers_.emplace_back(&Process::Reader, this, fd, sink);
}

Process::~Process() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    Wait(60);
  }
}

void Process::Reader(int fd, Capture* sink) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    sink->Append(buf, static_cast<size_t>(n));
    cv_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mu_);
  openStreams_--;
  cv_.notify_all();
}

// Emulated programs run several times slower, and more so on a loaded machine:
// the limits are safety nets, so they stretch rather than fail a slow run.
std::chrono::seconds Process::Limit(int timeoutSec) const {
  return std::chrono::seconds(emulated_ ? timeoutSec * 5 : timeoutSec);
}

bool Process::WaitForOutput(std::string_view text, int timeoutSec) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, Limit(timeoutSec), [&] {
    return out_.Contains(text) || openStreams_ == 0;
  }) && out_.Contains(text);
}

bool Process::WaitForHandler(int sig, int timeoutSec) {
  const auto deadline = std::chrono::steady_clock::now() + Limit(timeoutSec);
  const std::string path = "/proc/" + std::to_string(pid_) + "/status";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return false;  // it has ended
      if (line.rfind("SigCgt:", 0) != 0) continue;
      unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
      // An emulator catches every fatal signal itself from its start, so the
      // caught mask says nothing of the program's own handlers; the program
      // installs them just before it blocks on its self-pipe.
      if (emulated_ ? BlockedOnPipe(pid_) : (mask & (1ULL << (sig - 1))) != 0) return true;
    }
    if (!in.is_open() && !std::ifstream(path).is_open()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void Process::Signal(int sig) { ::kill(pid_, sig); }

bool Process::FillStdout() { return filler_ >= 0 && FillPipe(filler_); }

ProcessResult Process::Wait(int timeoutSec) {
  if (reaped_) return result_;
  const auto deadline = std::chrono::steady_clock::now() + Limit(timeoutSec);
  {
    std::unique_lock lock(mu_);
    if (!cv_.wait_until(lock, deadline, [&] { return openStreams_ == 0; })) {
      ::kill(pid_, SIGKILL);
    }
  }
  // The streams may end long before the process does (it closed them), so
  // the limit holds for the process itself as well.
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_ || (got < 0 && errno != EINTR)) break;
    if (got == 0 && std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (std::thread& t : readers_) t.join();
  readers_.clear();
  for (int* fd : {&stalledOut_, &filler_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  reaped_ = true;
  if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.termSignal = WTERMSIG(status);
  std::lock_guard lock(mu_);
  result_.out = out_.Text();
  result_.err = err_.Text();
  return result_;
}

bool FillPipe(int fd) {
  std::string block(4096, 'x');
  for (;;) {
    ssize_t n = ::write(fd, block.data(), block.size());
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    return false;
  }
  // A pipe takes less than a page into a page that has room: fill the last bytes one by one.
  while (::write(fd, "x", 1) == 1) {
  }
  return errno == EAGAIN;
}

std::string BuiltProgram(const std::string& name) {
  if (const char* dir = std::getenv("KESTRANE_BUILD_DIR"); dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/" + name;
  }
  // Run by hand: assume the test program sits at the top of the build tree.
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
  return exe.substr(0, exe.rfind('/')) + "/" + name;
}

}  // namespace kestrane::testkit
