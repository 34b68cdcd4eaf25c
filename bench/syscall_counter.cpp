/*
 * Defines its own open, open64, pread, pread64 and close in place of the C library's. Each one
 * adds one to a relaxed atomic counter and then makes the raw system call through syscall, so the
 * library's versions are never reached. FileCalls loads the three counters one at a time, so a
 * snapshot taken while other threads make calls is not one single instant.
 */
#include "bench/syscall_counter.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>

namespace {
std::atomic<uint64_t> g_opens{0}, g_reads{0}, g_closes{0};

int CountedOpen(const char* path, int flags, va_list args) {
  mode_t mode = 0;
  // A mode argument is read only when O_CREAT or O_TMPFILE asks for one. O_TMPFILE covers several
  // flag bits, so all of them must be set before it counts.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = static_cast<mode_t>(va_arg(args, int));
  g_opens.fetch_add(1, std::memory_order_relaxed);
  // openat with AT_FDCWD resolves a relative path against the working directory, the same way open
  // does.
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

ssize_t CountedPread(int fd, void* buffer, size_t n, off_t offset) {
  g_reads.fetch_add(1, std::memory_order_relaxed);
  return static_cast<ssize_t>(::syscall(SYS_pread64, fd, buffer, n, offset));
}
}  // namespace

namespace kestrane::bench {

FileCallCount FileCalls() {
  return {g_opens.load(std::memory_order_relaxed), g_reads.load(std::memory_order_relaxed),
          g_closes.load(std::memory_order_relaxed)};
}

}  // namespace kestrane::bench

// The program's own definitions win over the C library's at link time. They
// go straight to the kernel, as the library's would (64-bit offsets only).
static_assert(sizeof(off_t) == 8, "64-bit file offsets expected");

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = CountedOpen(path, flags, args);
  va_end(args);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = CountedOpen(path, flags, args);
  va_end(args);
  return fd;
}

ssize_t pread(int fd, void* buffer, size_t n, off_t offset) { return CountedPread(fd, buffer, n, offset); }

ssize_t pread64(int fd, void* buffer, size_t n, off_t offset) { return CountedPread(fd, buffer, n, offset); }

int close(int fd) {
  g_closes.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(::syscall(SYS_close, fd));
}

}  // extern "C"
