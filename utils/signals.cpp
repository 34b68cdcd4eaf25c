/*
 * Turns SIGINT and SIGTERM into bytes on a self-pipe: the handler writes the signal number, and
 * WaitForTerminationSignal reads it back on the waiting thread. The first wait creates the pipe
 * and installs the handlers, and every later call reuses g_signalPipe.
 */
#include "utils/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace kestrane::utils {
namespace {

// A value of -1 means the pipe has not been made yet.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int sig) {
  // errno is saved and restored because the write inside the handler may change it under the code
  // that was interrupted.
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  // The pipe holds plenty; a full pipe already carries a signal to report.
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &b, 1);
  errno = saved;
}

}  // namespace

void UnblockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int WaitForTerminationSignal() {
  if (g_signalPipe[0] < 0) {
    if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return -1;
    ::fcntl(g_signalPipe[1], F_SETFL, ::fcntl(g_signalPipe[1], F_GETFL) | O_NONBLOCK);
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted on other threads resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
  }
  for (;;) {
    unsigned char b = 0;
    ssize_t n = ::read(g_signalPipe[0], &b, 1);
    // The byte read back is the signal number the handler wrote.
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    // End of file or any other read error returns -1, the same result as a failed pipe2.
    return -1;
  }
}

std::string SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    case SIGHUP: return "hangup";
    case SIGQUIT: return "quit";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGUSR2: return "user defined signal 2";
  }
  // Any other number is shown as "signal " followed by the number.
  return "signal " + std::to_string(sig);
}

}  // namespace kestrane::utils
