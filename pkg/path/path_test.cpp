/*
 * Checks the lexical path helpers: CleanPath against a table of inputs, JoinPath with absolute,
 * parent-relative and empty parts, and the lower-cased reasons in PathErrorText.
 */
#include "pkg/path/path.h"

#include "gtest/gtest.h"

namespace kestrane::path {
namespace {

// Trace of "a/b/../../..": a and b are kept, the first ".." drops b, the second drops a and leaves
// nothing, and the third has nothing to drop, so ".." is appended.
TEST(CleanPath, LexicalRules) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"", "."},         {".", "."},           {"/", "/"},         {"//", "/"},
      {"a/b", "a/b"},    {"a//b/", "a/b"},     {"./a/./b", "a/b"}, {"a/../b", "b"},
      {"a/..", "."},     {"../a", "../a"},     {"../../a/..", "../.."},
      {"/..", "/"},      {"/../a", "/a"},      {"a/b/../../..", ".."},
      {"abc/def/../..", "."}, {"/a/b/c/../../d", "/a/d"},
  };
  // Streaming c.in names the failing input in the message.
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(JoinPath, AbsoluteRightSideStaysInside) {
  EXPECT_EQ(JoinPath("./log", "miner.log"), "log/miner.log");
  EXPECT_EQ(JoinPath("./log", "/etc/passwd"), "log/etc/passwd");
  // A ".." on the right can still climb out of the left side: log/../x.log cleans to x.log.
  EXPECT_EQ(JoinPath("./log", "../x.log"), "x.log");
  EXPECT_EQ(JoinPath("/plots/", "a.plot"), "/plots/a.plot");
  EXPECT_EQ(JoinPath("", "a.plot"), "a.plot");
  EXPECT_EQ(JoinPath("dir", ""), "dir");
  EXPECT_EQ(JoinPath("", ""), "");
  // Empty parts are skipped, so no double separator appears, and cleaning removes the trailing
  // slash.
  EXPECT_EQ(JoinPath({"a", "", "b", "c/"}), "a/b/c");
}

TEST(PathErrorText, LowerCaseReason) {
  EXPECT_EQ(PathErrorText("open", "x.yaml", ENOENT), "open x.yaml: no such file or directory");
  EXPECT_EQ(PathErrorText("read", "d", EISDIR), "read d: is a directory");
  EXPECT_EQ(PathErrorText("open", "f", EACCES), "open f: permission denied");
}

}  // namespace
}  // namespace kestrane::path
