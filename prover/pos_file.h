// Read access to one plot file for the length of one operation.
#pragma once

#include <cstdint>
#include <string>

namespace kestrane::prover {

// Reads through pread at a position the object keeps itself, so a lookup costs
// one system call per region it touches. The descriptor is closed with the object.
class POSFile {
 public:
  explicit POSFile(const std::string& filename);
  ~POSFile();
  POSFile(const POSFile&) = delete;
  POSFile& operator=(const POSFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The path exists but is no regular file (a FIFO, a device, a directory): not opened.
  bool NotRegularFile() const { return notRegular_; }
  // Bytes the file really stores (its allocated blocks), from the open's fstat:
  // far fewer than its size when it is sparse. Some network and FUSE file
  // systems report none at all.
  uint64_t StoredBytes() const { return storedBytes_; }
  // Reads exactly n bytes at the current position; a short read fails.
  void Read(uint8_t* buffer, uint64_t n);
  // Reads up to n bytes, fewer only at the end of the file; returns the count.
  // Fails (and returns what it had) only on a read error.
  uint64_t ReadUpTo(uint8_t* buffer, uint64_t n);
  bool Seek(uint64_t position);
  // The current position, or -1 once an operation has failed.
  int64_t Tell() const { return position_; }
  bool Failed() const { return !good_; }
  const std::string& filename() const { return filename_; }

 private:
  std::string filename_;
  int fd_ = -1;
  bool good_ = false;
  bool notRegular_ = false;
  uint64_t storedBytes_ = 0;
  int64_t position_ = -1;
};

// Throw std::runtime_error naming the position when the operation fails.
void SeekOrThrow(POSFile& file, uint64_t position);
void ReadOrThrow(POSFile& file, uint8_t* buffer, uint64_t size);


}  // namespace kestrane::prover
