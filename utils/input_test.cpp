/*
 * Tests LineReader and GetInput by pushing raw bytes through a pipe and checking each returned
 * InputLine along with the text the reader wrote to its error stream. PipeInput owns the pipe, a
 * writer thread, a temporary error file and the reader, and its destructor joins the writer before
 * closing the read end. The cases cover line endings, behaviour at the end of input, lines at and
 * over the 65,536-byte limit, a descriptor that cannot be read, wiping between reads, and the
 * process-wide reader behind standard input.
 */
#include "utils/input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace kestrane::utils {
namespace {

// Feeds bytes through a pipe (from a thread, so big inputs do not fill it) and
// reads them back line by line, catching what goes to the error stream.
struct PipeInput {
  // The bytes are written from a thread of their own because a pipe holds only a limited amount;
  // writing a 200,000-byte input on this thread would block before the reader ever ran.
  explicit PipeInput(std::string bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    readFd = fds[0];
    writer = std::thread([fd = fds[1], bytes = std::move(bytes)] {
      std::size_t off = 0;
      while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        // A failed or zero-length write ends the loop, and the write end is closed either way, so
        // the reader sees the end of input instead of waiting.
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    // The reader's error lines go to a temporary file so that Errors can read back exactly what
    // was printed.
    errors = std::tmpfile();
    reader = std::make_unique<LineReader>(readFd, errors);
  }
  // Joining first ensures the writer has finished and closed its end before the read end is
  // closed.
  ~PipeInput() {
    writer.join();
    ::close(readFd);
    std::fclose(errors);
  }
  // Flushing and rewinding make everything the reader buffered visible to fread, starting from the
  // first byte.
  std::string Errors() {
    std::fflush(errors);
    std::rewind(errors);
    std::string out;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, errors)) > 0) out.append(buf, n);
    return out;
  }

  int readFd = -1;
  std::FILE* errors = nullptr;
  std::thread writer;
  std::unique_ptr<LineReader> reader;
};

// One table row: a name shown through SCOPED_TRACE, the raw input, and the lines expected before
// the end of input.
struct LinesCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;  // every line read before the end of input
};

TEST(InputTest, LinesUpToTheEndOfInput) {
  // The last case is 65,535 bytes plus its line feed, 65,536 in all, which equals kMaxLine and so
  // still reads. The next test starts at 65,536 characters, which makes 65,537 bytes with the line
  // feed.
  const std::vector<LinesCase> cases = {
      {"crlf", "abc\r\n", {"abc"}},
      {"empty input", "", {}},
      {"last line without line feed", "one\ntwo", {"one", "two"}},
      {"last line with only a carriage return", "one\ntwo\r", {"one", "two"}},
      {"only one carriage return is removed", "a\r\r\n", {"a\r"}},
      {"empty lines", "\n\r\n\n", {"", "", ""}},
      {"carriage return inside", "a\rb\n", {"a\rb"}},
      {"line that just fits", std::string(65535, 'x') + "\n", {std::string(65535, 'x')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipeInput in(c.input);
    for (const auto& want : c.lines) {
      InputLine got = in.reader->ReadLine();
      EXPECT_TRUE(got.ok);
      EXPECT_EQ(got.line, want);
    }
    // After the listed lines, a read reports the end of input: not ok, no read error, an empty
    // line and nothing printed.
    InputLine end = in.reader->ReadLine();
    EXPECT_FALSE(end.ok);
    EXPECT_FALSE(end.readError);
    EXPECT_EQ(end.line, "");
    EXPECT_FALSE(in.reader->ReadLine().ok);  // stays at the end
    EXPECT_EQ(in.Errors(), "");
  }
}

TEST(InputTest, TooLongLineIsAReadErrorAndTheNextLineStillReads) {
  // Each length counts only the characters before the line feed, so even 65,536 gives a line one
  // byte over the limit.
  for (std::size_t len : {std::size_t{65536}, std::size_t{70000}, std::size_t{200000}}) {
    SCOPED_TRACE(len);
    PipeInput in(std::string(len, 'w') + "\nnext\n");
    InputLine got = in.reader->ReadLine();
    EXPECT_FALSE(got.ok);
    EXPECT_TRUE(got.readError);
    EXPECT_FALSE(got.failed);  // the input goes on
    EXPECT_EQ(got.line, "");
    EXPECT_EQ(in.Errors(), "error: line too long (over 65536 bytes)\n");
    // Getting "next" here shows that the reader skipped the rest of the overlong line, up to its
    // line feed, instead of returning any of it as a line.
    InputLine next = in.reader->ReadLine();
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(next.line, "next");
  }
}

TEST(InputTest, ReadFailureIsReported) {
  std::FILE* errors = std::tmpfile();
  LineReader reader(-1, errors);  // not a descriptor: read fails
  InputLine got = reader.ReadLine();
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(got.readError);
  // Unlike the too-long line, where failed stayed false, a failed read marks the descriptor itself
  // as unusable.
  EXPECT_TRUE(got.failed);
  // The failure is final: no second read, no second error line.
  InputLine again = reader.ReadLine();
  EXPECT_FALSE(again.ok);
  EXPECT_TRUE(again.failed);
  // Up to 127 bytes are read into a zeroed buffer. The expected text is the system message for
  // EBADF followed by a line feed.
  std::rewind(errors);
  char buf[128] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, errors);
  EXPECT_EQ(std::string(buf, n), "error: Bad file descriptor\n");
  std::fclose(errors);
}

// WipeConsumed must clear only bytes already returned; the two later lines, including the last one
// with no line feed, must arrive intact.
TEST(InputTest, WipingKeepsTheInputNotYetReturned) {
  PipeInput in("secret words\nnext line\nlast");
  EXPECT_EQ(in.reader->ReadLine().line, "secret words");
  in.reader->WipeConsumed();
  EXPECT_EQ(in.reader->ReadLine().line, "next line");
  in.reader->WipeConsumed();
  EXPECT_EQ(in.reader->ReadLine().line, "last");
}

TEST(InputTest, GetInputReadsStandardInputWithOneReader) {
  // Standard input is saved and replaced by a pipe that holds both lines. The write end is closed
  // so the third call sees the end of input, and the original is restored right after the three
  // calls.
  int saved = ::dup(STDIN_FILENO);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes = "first\r\nsecond\n";
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  ::dup2(fds[0], STDIN_FILENO);
  ::close(fds[0]);
  InputLine a = GetInput();
  InputLine b = GetInput();  // already buffered by the first call
  InputLine c = GetInput();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.line, "first");
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(b.line, "second");
  // The third call is the end of input, not a read error.
  EXPECT_FALSE(c.ok);
  EXPECT_FALSE(c.readError);
}

}  // namespace
}  // namespace kestrane::utils
