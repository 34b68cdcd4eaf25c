#include "prover/pos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace kestrane::prover {

POSFile::POSFile(const std::string& filename) : filename_(filename) {
  // Non-blocking, so a FIFO cannot hold the open; only a regular file is read
  // (regular files ignore the flag when reading).
  do {
    fd_ = ::open(filename_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd_ < 0 && errno == EINTR);
  struct stat st{};
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd_);
    fd_ = -1;
    notRegular_ = true;
  }
  // st_blocks counts 512-byte units whatever the file system's block size.
  if (fd_ >= 0 && st.st_blocks > 0) storedBytes_ = static_cast<uint64_t>(st.st_blocks) * 512;
  good_ = fd_ >= 0;
  position_ = good_ ? 0 : -1;
}

POSFile::~POSFile() {
  if (fd_ >= 0) ::close(fd_);
}

uint64_t POSFile::ReadUpTo(uint8_t* buffer, uint64_t n) {
  if (fd_ < 0 || position_ < 0 ||
      n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - position_)) {
    good_ = false;
    position_ = -1;
    return 0;
  }
  uint64_t done = 0;
  while (done < n) {
    const uint64_t chunk = std::min<uint64_t>(n - done, uint64_t{1} << 30);
    const ssize_t got = ::pread(fd_, buffer + done, static_cast<size_t>(chunk),
                                static_cast<off_t>(position_ + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      good_ = false;
      position_ = -1;
      return done;
    }
    if (got == 0) break;  // end of file
    done += static_cast<uint64_t>(got);
  }
  position_ += static_cast<int64_t>(done);
  good_ = true;
  return done;
}

void POSFile::Read(uint8_t* buffer, uint64_t n) {
  if (ReadUpTo(buffer, n) != n) {
    good_ = false;
    position_ = -1;
  }
}

bool POSFile::Seek(uint64_t position) {
  // An offset at or above 2^63 cannot be a file position: it fails like a bad seek.
  if (fd_ < 0 || position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    good_ = false;
    position_ = -1;
    return false;
  }
  position_ = static_cast<int64_t>(position);
  good_ = true;
  return true;
}

void SeekOrThrow(POSFile& file, uint64_t position) {
  file.Seek(position);
  if (file.Failed()) {
    throw std::runtime_error("badbit or failbit after seeking to " + std::to_string(position));
  }
}

void ReadOrThrow(POSFile& file, uint8_t* buffer, uint64_t size) {
  const int64_t position = file.Tell();
  file.Read(buffer, size);
  if (file.Failed()) {
    throw std::runtime_error("badbit or failbit after reading size " + std::to_string(size) + " at position " +
                             std::to_string(position));
  }
}


}  // namespace kestrane::prover
