/*
 * Tests the loader and the forwarders against the test libraries, comparing return values, the
 * console line and the lines the log callback receives. The fixture empties the shared table and
 * the log record before and after every test, so no test sees entries an earlier load wrote. Load
 * captures standard output around LoadGreenReaper so its "Loading" line can be compared exactly.
 */
#include "prover/green_reaper.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prover/flat.h"
#include "testing/temp_dir.h"

namespace {

// A function-local static, so the record exists before the first callback fires in any test.
std::vector<std::string>& Logged() {
  static std::vector<std::string> lines;
  return lines;
}
void RecordLog(const char* text) { Logged().emplace_back(text); }

// Stand-in decompressor libraries, built beside this test (prover/testdata):
// populate answers 1 or 2, or is missing.
const std::string kPopulateOne = GREEN_REAPER_POPULATE_ONE;
const std::string kPopulateTwo = GREEN_REAPER_POPULATE_TWO;
const std::string kNoPopulate = GREEN_REAPER_NO_POPULATE;

class GreenReaperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is process-wide and outlives each test, so it is cleared here rather than relying
    // on a fresh state.
    std::fill(std::begin(GreenReaperApi), std::end(GreenReaperApi), nullptr);
    Logged().clear();
    RegisterLogCallback(RecordLog);
  }
  void TearDown() override {
    RegisterLogCallback(nullptr);
    std::fill(std::begin(GreenReaperApi), std::end(GreenReaperApi), nullptr);
  }

  // Loads with standard output captured.
  int32_t Load(const std::string& path, std::string* out) {
    ::testing::internal::CaptureStdout();
    const int32_t result = LoadGreenReaper(path.c_str());
    *out = ::testing::internal::GetCapturedStdout();
    return result;
  }

  kestrane::testkit::TempDir dir_;
};

// Before any load every entry is null: values come back 0, pointer arguments stay untouched, and
// nothing is logged.
TEST_F(GreenReaperTest, EmptyTableForwardsNothing) {
  int counter = 0;
  int64_t out = -1;
  EXPECT_EQ(GreenReaperCall0(1, 2, 3), 0);
  GreenReaperCall1(&counter);
  EXPECT_EQ(GreenReaperCall2(2, 3, 4), 0u);
  EXPECT_EQ(GreenReaperCall3(9, 4), 0);
  EXPECT_EQ(GreenReaperCall4(5, 6), 0);
  EXPECT_EQ(GreenReaperCall8(), 0);
  GreenReaperCall9(1, &out, 2);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(out, -1);
  EXPECT_TRUE(Logged().empty());
}

TEST_F(GreenReaperTest, LoadsAndForwards) {
  const std::string lib = kPopulateOne;
  std::string out;
  ASSERT_EQ(Load(lib, &out), 1);
  EXPECT_EQ(out, "Loading bladebit " + lib + "\n");
  EXPECT_TRUE(Logged().empty());

  int counter = 0;
  int64_t nine = 0;
  EXPECT_EQ(GreenReaperCall0(1, 2, 3), 6);
  GreenReaperCall1(&counter);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(GreenReaperCall2(2, 3, 4), 24u);
  EXPECT_EQ(GreenReaperCall3(9, 4), 5);
  EXPECT_EQ(GreenReaperCall4(5, 6), 11);
  EXPECT_EQ(GreenReaperCall8(), 8);
  GreenReaperCall9(-3, &nine, 10);
  EXPECT_EQ(nine, 7);
  // The populate-one library leaves slot 5 empty; it has no forwarder.
  EXPECT_EQ(GreenReaperApi[5], nullptr);
}

TEST_F(GreenReaperTest, EntryFourExceptions) {
  ASSERT_EQ(LoadGreenReaper(kPopulateOne.c_str()), 1);
  struct Case {
    uint64_t a;
    const char* log;
    const char* out;
  };
  // The value of a selects the kind of exception entry 4 throws. The first case shows a "%s" in
  // the text passes through literally. The third shows the unknown case logs a fixed text and
  // prints an empty message.
  const Case cases[] = {
      {1, "proof 100%s lost", "_GetFullProof exception : proof 100%s lost\n"},
      {2, "bare text", "_GetFullProof const char * exception : bare text\n"},
      {3, "_GetFullProof ... exception", "_GetFullProof ... exception : \n"},
  };
  for (const auto& c : cases) {
    Logged().clear();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(GreenReaperCall4(c.a, 7), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    ASSERT_EQ(Logged().size(), 1u);
    EXPECT_EQ(Logged()[0], c.log);
  }
}

TEST_F(GreenReaperTest, PopulateFailureIsPassedOn) {
  const std::string lib = kPopulateTwo;
  std::string out;
  // The library's populate result 2 is passed back as the load result, not turned into 0.
  EXPECT_EQ(Load(lib, &out), 2);
  EXPECT_EQ(out, "Loading bladebit " + lib + "\n");
  ASSERT_EQ(Logged().size(), 1u);
  EXPECT_EQ(Logged()[0], "Failed to initialize GR API with error 2");
  // What the library wrote stays.
  EXPECT_NE(GreenReaperApi[0], nullptr);
}

TEST_F(GreenReaperTest, LibraryWithoutPopulate) {
  std::string out;
  // Without a populate symbol the load returns 0 and nothing is written to the table.
  EXPECT_EQ(Load(kNoPopulate, &out), 0);
  ASSERT_EQ(Logged().size(), 1u);
  EXPECT_EQ(Logged()[0], "Failed to initialize GR API with error 0");
  EXPECT_EQ(GreenReaperApi[0], nullptr);
}

TEST_F(GreenReaperTest, MissingLibrary) {
  const std::string path = dir_.File("missing.so");
  std::string out;
  EXPECT_EQ(Load(path, &out), 0);
  EXPECT_EQ(out, "Loading bladebit " + path + "\n");
  ASSERT_EQ(Logged().size(), 1u);
  const std::string prefix = "Failed to load bladebit_harvester with error: '";
  // The loader's error text differs by platform, so only the prefix, the file name and the closing
  // quote are checked.
  EXPECT_EQ(Logged()[0].rfind(prefix, 0), 0u) << Logged()[0];
  EXPECT_NE(Logged()[0].find("missing.so"), std::string::npos) << Logged()[0];
  EXPECT_EQ(Logged()[0].back(), '\'');
  EXPECT_TRUE(std::all_of(std::begin(GreenReaperApi), std::end(GreenReaperApi), [](auto e) { return e == nullptr; }));

  // Without a log callback only the console line remains.
  RegisterLogCallback(nullptr);
  // With the callback cleared, LogText produces nothing; only the console line remains.
  Logged().clear();
  EXPECT_EQ(Load(path, &out), 0);
  EXPECT_EQ(out, "Loading bladebit " + path + "\n");
  EXPECT_TRUE(Logged().empty());
}

}  // namespace
