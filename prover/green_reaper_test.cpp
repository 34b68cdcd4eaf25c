#include "prover/green_reaper.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prover/flat.h"
#include "testing/temp_dir.h"

namespace {

std::vector<std::string>& Logged() {
  static std::vector<std::string> lines;
  return lines;
}
void RecordLog(const char* text) { Logged().emplace_back(text); }

// A stand-in decompressor library: populate answers RESULT after filling the table.
const char kFixture[] = R"(
#include <cstdint>
#include <stdexcept>
typedef void (*E)(void);
static int32_t e0(uint64_t a, uint64_t b, uint64_t c) { return static_cast<int32_t>(a + b + c); }
static void e1(void* r) { *static_cast<int*>(r) += 1; }
static uint64_t e2(uint64_t a, uint64_t b, uint64_t c) { return a * b * c; }
static int32_t e3(uint64_t a, uint64_t b) { return static_cast<int32_t>(a - b); }
static int32_t e4(uint64_t a, uint64_t b) {
  if (a == 1) throw std::runtime_error("proof 100%s lost");
  if (a == 2) throw "bare text";
  if (a == 3) throw 42;
  return static_cast<int32_t>(a + b);
}
static int32_t e8() { return 8; }
static void e9(int32_t a, void* r, uint32_t b) { *static_cast<int64_t*>(r) = a + static_cast<int64_t>(b); }
extern "C" int32_t grPopulateApi(void* api, uint64_t size, int32_t version) {
  if (size != 80 || version != 1) return 5;
  E* t = static_cast<E*>(api);
  t[0] = reinterpret_cast<E>(e0);
  t[1] = reinterpret_cast<E>(e1);
  t[2] = reinterpret_cast<E>(e2);
  t[3] = reinterpret_cast<E>(e3);
  t[4] = reinterpret_cast<E>(e4);
  t[8] = reinterpret_cast<E>(e8);
  t[9] = reinterpret_cast<E>(e9);
  return RESULT;
}
)";

const char kNoPopulate[] = R"(
extern "C" int somethingElse() { return 1; }
)";

class GreenReaperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fill(std::begin(GreenReaperApi), std::end(GreenReaperApi), nullptr);
    Logged().clear();
    RegisterLogCallback(RecordLog);
  }
  void TearDown() override {
    RegisterLogCallback(nullptr);
    std::fill(std::begin(GreenReaperApi), std::end(GreenReaperApi), nullptr);
  }

  // Compiles source into a shared library in the test's directory.
  std::string Build(const std::string& name, const std::string& source, const std::string& flags = "") {
    const std::string src = dir_.Write(name + ".cpp", source);
    const std::string lib = dir_.File(name + ".so");
    const char* cxx = std::getenv("CXX");
    const std::string cmd = std::string(cxx && *cxx ? cxx : "c++") + " -shared -fPIC -O0 " + flags + " -o '" + lib +
                            "' '" + src + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return lib;
  }

  // Loads with standard output captured.
  int32_t Load(const std::string& path, std::string* out) {
    ::testing::internal::CaptureStdout();
    const int32_t result = LoadGreenReaper(path.c_str());
    *out = ::testing::internal::GetCapturedStdout();
    return result;
  }

  kestrane::testing::TempDir dir_;
};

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
  const std::string lib = Build("ok", kFixture, "-DRESULT=1");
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
  EXPECT_EQ(GreenReaperApi[5], nullptr);
}

TEST_F(GreenReaperTest, EntryFourExceptions) {
  ASSERT_EQ(LoadGreenReaper(Build("ok", kFixture, "-DRESULT=1").c_str()), 1);
  struct Case {
    uint64_t a;
    const char* log;
    const char* out;
  };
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
  const std::string lib = Build("two", kFixture, "-DRESULT=2");
  std::string out;
  EXPECT_EQ(Load(lib, &out), 2);
  EXPECT_EQ(out, "Loading bladebit " + lib + "\n");
  ASSERT_EQ(Logged().size(), 1u);
  EXPECT_EQ(Logged()[0], "Failed to initialize GR API with error 2");
  // What the library wrote stays.
  EXPECT_NE(GreenReaperApi[0], nullptr);
}

TEST_F(GreenReaperTest, LibraryWithoutPopulate) {
  std::string out;
  EXPECT_EQ(Load(Build("none", kNoPopulate), &out), 0);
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
  EXPECT_EQ(Logged()[0].rfind(prefix, 0), 0u) << Logged()[0];
  EXPECT_NE(Logged()[0].find("missing.so"), std::string::npos) << Logged()[0];
  EXPECT_EQ(Logged()[0].back(), '\'');
  EXPECT_TRUE(std::all_of(std::begin(GreenReaperApi), std::end(GreenReaperApi), [](auto e) { return e == nullptr; }));

  // Without a log callback only the console line remains.
  RegisterLogCallback(nullptr);
  Logged().clear();
  EXPECT_EQ(Load(path, &out), 0);
  EXPECT_EQ(out, "Loading bladebit " + path + "\n");
  EXPECT_TRUE(Logged().empty());
}

}  // namespace
