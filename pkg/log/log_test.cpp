#include "pkg/log/log.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace kestrane::logging {
namespace {

TEST(QuoteValue, BareOnlyForTheSafeCharacters) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"word", "word"},
      {"a-b.c_d/e@f^g+h09", "a-b.c_d/e@f^g+h09"},
      {"", ""},
      {"two words", "\"two words\""},
      {"a:b", "\"a:b\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
      {std::string("\a\b\f\v\x01\x7f", 6), "\"\\a\\b\\f\\v\\x01\\x7f\""},
      {std::string("nul\0", 4), "\"nul\\x00\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},        // printable non-ASCII stays as it is
      {"bad\xff\xc3", "\"bad\\xff\\xc3\""},     // invalid UTF-8, byte by byte
      {"nb\xc2\xa0sp", "\"nb\\u00a0sp\""},      // no-break space is not printed raw
      {"\xe2\x80\xa8", "\"\\u2028\""},          // line separator
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // language tag
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // an encoded surrogate is invalid
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteValue(c.in), c.want) << c.in;
}

TEST(FormatLine, KeysInOrderTimeAlwaysQuoted) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  const std::time_t t = 1700000000;  // 2023-11-14T22:13:20Z
  EXPECT_EQ(FormatLine(t, Level::Info, "started"), "time=\"2023-11-14T22:13:20Z\" level=info msg=started\n");
  EXPECT_EQ(FormatLine(t, Level::Warning, "two words"),
            "time=\"2023-11-14T22:13:20Z\" level=warning msg=\"two words\"\n");
  EXPECT_EQ(FormatLine(t, Level::Error, ""), "time=\"2023-11-14T22:13:20Z\" level=error\n");
  EXPECT_EQ(FormatLine(t, Level::Debug, "x"), "time=\"2023-11-14T22:13:20Z\" level=debug msg=x\n");
  EXPECT_EQ(FormatLine(t, Level::Trace, "x"), "time=\"2023-11-14T22:13:20Z\" level=trace msg=x\n");

  ::setenv("TZ", "XST-05:30", 1);
  ::tzset();
  EXPECT_EQ(FormatLine(t, Level::Info, "x"), "time=\"2023-11-15T03:43:20+05:30\" level=info msg=x\n");
  ::setenv("TZ", "YST9", 1);
  ::tzset();
  EXPECT_EQ(FormatLine(t, Level::Info, "x"), "time=\"2023-11-14T13:13:20-09:00\" level=info msg=x\n");
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
}

TEST(Levels, InitLogMapsTheConfiguredText) {
  std::vector<std::string> lines;
  SetSinkForTest([&](std::string_view line) { lines.emplace_back(line); });
  struct Case {
    std::string text;
    Level want;
  } cases[] = {
      {"", Level::Info},      {"info", Level::Info},   {"debug", Level::Debug},
      {"error", Level::Error}, {"trace", Level::Trace}, {"warn", Level::Warning},
      {"warning", Level::Info}, {"WARN", Level::Info},  {"INFO", Level::Info},
      {" debug", Level::Info},
  };
  for (const Case& c : cases) {
    SetLevel(Level::Info);
    InitLog(c.text, "");
    EXPECT_EQ(CurrentLevel(), c.want) << "\"" << c.text << "\"";
  }
  SetLevel(Level::Info);
  SetSinkForTest(nullptr);
}

TEST(Levels, OnlyLinesAtOrAboveTheLevelAreWritten) {
  std::vector<std::string> lines;
  SetSinkForTest([&](std::string_view line) { lines.emplace_back(line); });
  SetClockForTest([] { return std::time_t{0}; });
  SetLevel(Level::Warning);
  LogError("e %d", 1);
  LogWarn("w");
  LogInfo("i");
  LogDebug("d");
  LogTrace("t");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "time=\"1970-01-01T00:00:00Z\" level=error msg=\"e 1\"\n");
  EXPECT_EQ(lines[1], "time=\"1970-01-01T00:00:00Z\" level=warning msg=w\n");
  SetLevel(Level::Info);
  SetClockForTest(nullptr);
  SetSinkForTest(nullptr);
}

TEST(Levels, MessagesAreNeverFormatTexts) {
  std::vector<std::string> lines;
  SetSinkForTest([&](std::string_view line) { lines.emplace_back(line); });
  SetClockForTest([] { return std::time_t{0}; });
  LogInfo("got %v", std::string("100%d\"x"));
  Write(Level::Info, "%s%n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "time=\"1970-01-01T00:00:00Z\" level=info msg=\"got 100%d\\\"x\"\n");
  EXPECT_EQ(lines[1], "time=\"1970-01-01T00:00:00Z\" level=info msg=\"%s%n\"\n");
  SetClockForTest(nullptr);
  SetSinkForTest(nullptr);
}

TEST(Sprintf, GoStyleVerbs) {
  EXPECT_EQ(Sprintf("a %v b %s c %d %%", "x", std::string("y"), 42), "a x b y c 42 %");
  EXPECT_EQ(Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\"");
  EXPECT_EQ(Sprintf("%v %v"), "%!v(MISSING) %!v(MISSING)");
  EXPECT_EQ(Sprintf("%v", true), "true");
  EXPECT_EQ(Sprintf("%d", -7LL), "-7");
}

}  // namespace
}  // namespace kestrane::logging
