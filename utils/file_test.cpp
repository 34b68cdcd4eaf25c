/*
 * Tests GetFileList, prepareDirs, PathExists and ToUpperText against real trees built in a fresh
 * TempDir per test. Mkdir and Touch build those trees, and Paths reduces results to full paths.
 * The cases cover suffix case, byte-wise order, creation of missing directories, the "*" form,
 * links, uncleaned input paths and unreadable directories. Some tests change process-wide state
 * (umask, the working directory, permissions) along the way.
 */
#include "utils/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "gtest/gtest.h"
#include "testing/temp_dir.h"

namespace kestrane::utils {
namespace {

// ASSERT in a void helper ends only the helper, so the test goes on after a failed mkdir.
void Mkdir(const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0) << p; }
void Touch(const testkit::TempDir& d, const std::string& name) { d.Write(name, ""); }

std::vector<std::string> Paths(const std::vector<FileList>& list) {
  std::vector<std::string> out;
  for (const FileList& f : list) out.push_back(f.FilePath);
  return out;
}

TEST(GetFileList, SuffixInAnyCaseSortedByteWise) {
  testkit::TempDir d;
  // Rejected: "d.plots" and "e.plot.tmp" by their endings, and the name with non-ASCII bytes where
  // the suffix should be. ".plot" alone matches, as does a hidden name.
  for (const char* n : {"b.plot", "A.PLOT", "c.Plot", "d.plots", ".hidden.plot", ".plot", "e.plot.tmp", "f.pl\xc3\xb6t"})
    Touch(d, n);
  std::vector<FileList> got = GetFileList(d.path(), ".plot");
  // Byte order puts names starting with '.' first, then upper case before lower case.
  EXPECT_EQ(Paths(got), (std::vector<std::string>{d.File(".hidden.plot"), d.File(".plot"), d.File("A.PLOT"),
                                                  d.File("b.plot"), d.File("c.Plot")}));
  for (const FileList& f : got) EXPECT_EQ(f.FileDir, d.path());
}

TEST(GetFileList, MissingDirectoryIsCreatedEmpty) {
  testkit::TempDir d;
  ::umask(022);
  std::string dir = d.File("new/deeper");
  EXPECT_TRUE(GetFileList(dir, ".plot").empty());
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(d.File("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(GetFileList, RegularFileIsNeitherCreatedNorListed) {
  testkit::TempDir d;
  std::string f = d.Write("x.plot", "data");
  EXPECT_TRUE(GetFileList(f, ".plot").empty());
  EXPECT_TRUE(GetFileList(f + "/*", ".plot").empty());
  struct stat st{};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(GetFileList, StarSearchesOneLevelDown) {
  testkit::TempDir d;
  std::string dir = d.File("dir");
  Mkdir(dir);
  Touch(d, "dir/x.plot");
  Mkdir(dir + "/s1");
  Touch(d, "dir/s1/y.plot");
  Mkdir(dir + "/s1/deep");
  Touch(d, "dir/s1/deep/z.plot");
  Mkdir(dir + "/t*");  // a subdirectory whose name ends in a star: listed once, plainly
  Touch(d, "dir/t*/w.plot");
  Mkdir(dir + "/t*/u");

  // The listing order of dir is "s1", "t*", "x.plot". Files from subdirectories sit where their
  // directory sorts; "deep" and "u" are two levels down and not searched.
  std::vector<FileList> got = GetFileList(dir + "/*", ".plot");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].FilePath, dir + "/s1/y.plot");
  EXPECT_EQ(got[0].FileDir, dir + "/s1");
  EXPECT_EQ(got[1].FilePath, dir + "/t*/w.plot");
  EXPECT_EQ(got[1].FileDir, dir + "/t*");
  EXPECT_EQ(got[2].FilePath, dir + "/x.plot");
  EXPECT_EQ(got[2].FileDir, dir);

  // Without the star, subdirectories add nothing, but one named like a plot is listed.
  Mkdir(dir + "/old.plot");
  // "old.plot" is a directory but matches by name, since subdirectories are only searched with the
  // star.
  EXPECT_EQ(Paths(GetFileList(dir, ".plot")), (std::vector<std::string>{dir + "/old.plot", dir + "/x.plot"}));
}

TEST(GetFileList, StarDropsTwoCharactersWhateverTheyAre) {
  testkit::TempDir d;
  Mkdir(d.File("di"));
  Touch(d, "di/a.plot");
  EXPECT_EQ(Paths(GetFileList(d.File("dir*"), ".plot")), (std::vector<std::string>{d.File("di/a.plot")}));
}

TEST(GetFileList, StarAloneYieldsNothingAndCreatesNothing) {
  testkit::TempDir d;
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // The working directory moves into the temp tree, so a search of the relative names would find
  // sub/a.plot or b.plot; the empty results show none happened.
  ASSERT_EQ(::chdir(d.path().c_str()), 0);
  Mkdir("sub");
  Touch(d, "sub/a.plot");
  Touch(d, "b.plot");
  EXPECT_TRUE(GetFileList("*", ".plot").empty());
  // "x*" names the empty path, which cannot be made or listed.
  EXPECT_TRUE(GetFileList("x*", ".plot").empty());
  EXPECT_TRUE(GetFileList("", ".plot").empty());
  ASSERT_EQ(::chdir(old), 0);
}

TEST(GetFileList, LinksAreNotFollowedWhenClassifying) {
  testkit::TempDir d;
  std::string dir = d.File("dir");
  Mkdir(dir);
  Mkdir(d.File("elsewhere"));
  Touch(d, "elsewhere/far.plot");
  // Both links point at a directory, but readdir classifies them as links: "link" is not searched
  // and "linked.plot" matches by name.
  ASSERT_EQ(::symlink(d.File("elsewhere").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink(d.File("elsewhere").c_str(), (dir + "/linked.plot").c_str()), 0);
  // A link to a directory is not searched, only matched by name.
  EXPECT_EQ(Paths(GetFileList(dir + "/*", ".plot")), (std::vector<std::string>{dir + "/linked.plot"}));
  // The configured path itself may be a link to a directory.
  EXPECT_EQ(Paths(GetFileList(dir + "/link", ".plot")), (std::vector<std::string>{dir + "/link/far.plot"}));
}

TEST(GetFileList, PathsAreJoinedAndCleaned) {
  testkit::TempDir d;
  Mkdir(d.File("p"));
  Touch(d, "p/a.plot");
  // FilePath comes back with the doubled separator and "./" gone, while FileDir keeps the path
  // exactly as given.
  std::vector<FileList> got = GetFileList(d.path() + "//p/./", ".plot");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].FilePath, d.File("p/a.plot"));
  EXPECT_EQ(got[0].FileDir, d.path() + "//p/./");
}

TEST(GetFileList, UnreadableDirectoryAddsNothing) {
  // Permission bits do not stop root, so the locked directory would be listed.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  testkit::TempDir d;
  Mkdir(d.File("locked"));
  Touch(d, "locked/a.plot");
  ::chmod(d.File("locked").c_str(), 0);
  EXPECT_TRUE(GetFileList(d.File("locked"), ".plot").empty());
  ::chmod(d.File("locked").c_str(), 0755);
}

TEST(PrepareDirs, KeepsUsableDirectoriesInOrder) {
  testkit::TempDir d;
  Mkdir(d.File("a"));
  Touch(d, "a/z");
  Touch(d, "a/y");
  std::string file = d.Write("f", "");
  // Order follows the input: "a" is kept, the file and the path under it are skipped, and the
  // missing "b" is created empty.
  std::vector<PreparedDir> got = prepareDirs({d.File("a"), file, d.File("b"), file + "/under"});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, d.File("a"));
  ASSERT_EQ(got[0].entries.size(), 2u);
  EXPECT_EQ(got[0].entries[0].name, "y");
  EXPECT_EQ(got[1].path, d.File("b"));
  EXPECT_TRUE(got[1].entries.empty());
}

TEST(PathExists, StatusObtainable) {
  testkit::TempDir d;
  EXPECT_TRUE(PathExists(d.path()));
  EXPECT_TRUE(PathExists(d.Write("f", "")));
  EXPECT_FALSE(PathExists(d.File("none")));
  // A path under a regular file fails stat, so it counts as absent.
  EXPECT_FALSE(PathExists(d.File("f/under")));
}

TEST(ToUpperText, UnicodeRunes) {
  EXPECT_EQ(ToUpperText("a.plot"), "A.PLOT");
  EXPECT_EQ(ToUpperText("\xc3\xa9t\xc3\xa9"), "\xc3\x89T\xc3\x89");  // été
  // The lone invalid byte becomes EF BF BD, the encoding of U+FFFD.
  EXPECT_EQ(ToUpperText("bad\xff"), "BAD\xef\xbf\xbd");              // invalid byte -> U+FFFD
}

}  // namespace
}  // namespace kestrane::utils
