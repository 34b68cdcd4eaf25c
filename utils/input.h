// Console input: one line at a time from standard input.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace kestrane::utils {

struct InputLine {
  std::string line;        // without its line feed and one carriage return before it
  bool ok = false;         // a line was read
  bool readError = false;  // not ok because of a read error (not the end of input)
  bool failed = false;     // the read error is the descriptor's: nothing more can be read
};

// A buffered line reader over a file descriptor. It keeps what it has read
// past the line it returns, so it must live as long as the descriptor is read.
class LineReader {
 public:
  // A line longer than this, its line feed included, is a read error.
  static constexpr std::size_t kMaxLine = 65536;

  // errors: where "error: <text>" lines go.
  LineReader(int fd, std::FILE* errors);
  InputLine ReadLine();
  // Clears every byte it holds that is not yet returned, such as a key read from it.
  void WipeConsumed();

 private:
  bool fill();  // false at the end of input or on a read error (then error_ is set)

  int fd_;
  std::FILE* errors_;
  std::vector<char> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  std::string error_;
};

// Reads one line from standard input through one process-wide reader. At the
// end of input it prints nothing; a read error (a line over 65,536 bytes with
// its line feed included) is printed as "error: <text>" on standard error.
InputLine GetInput();
// WipeConsumed of the reader behind GetInput.
void WipeInput();

}  // namespace kestrane::utils
