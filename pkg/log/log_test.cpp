/*
 * Unit tests for the log package's parts: value quoting, line layout, level parsing and filtering,
 * Go-style Sprintf, peer-text clipping, secret masking, the console stream buffer and closing.
 * Most tests send lines through Configure(CaptureOptions(...)) into a local vector, often with a
 * clock fixed at 0 so whole lines can be compared. They set the level they need and end with
 * SetLevel(Level::Info) and Configure(ProcessOptions()), so the next test starts from the
 * process's own setup. The expected lines fix the layout: time first and always quoted, then
 * level, then msg.
 */
#include "pkg/log/log.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "pkg/log/redact.h"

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

// FormatLine prints the time in the zone TZ names, so each setenv is followed by tzset. UTC prints
// Z and other zones print their offset. TZ is put back to UTC0 at the end for later tests.
TEST(FormatLine, KeysInOrderTimeAlwaysQuoted) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  const std::time_t t = 1700000000;  // 2023-11-14T22:13:20Z
  EXPECT_EQ(FormatLine(t, Level::Info, "started"), "time=\"2023-11-14T22:13:20Z\" level=info msg=started\n");
  EXPECT_EQ(FormatLine(t, Level::Warning, "two words"),
            "time=\"2023-11-14T22:13:20Z\" level=warning msg=\"two words\"\n");
  // An empty message drops the msg key entirely; it does not write msg= or msg="".
  EXPECT_EQ(FormatLine(t, Level::Error, ""), "time=\"2023-11-14T22:13:20Z\" level=error\n");
  EXPECT_EQ(FormatLine(t, Level::Debug, "x"), "time=\"2023-11-14T22:13:20Z\" level=debug msg=x\n");
  EXPECT_EQ(FormatLine(t, Level::Trace, "x"), "time=\"2023-11-14T22:13:20Z\" level=trace msg=x\n");

  ::setenv("TZ", "XST-05:30", 1);
  ::tzset();
  // XST-05:30 is five and a half hours east of UTC: 22:13:20 plus 5:30 is 03:43:20 on the next
  // day.
  EXPECT_EQ(FormatLine(t, Level::Info, "x"), "time=\"2023-11-15T03:43:20+05:30\" level=info msg=x\n");
  ::setenv("TZ", "YST9", 1);
  ::tzset();
  // YST9 is nine hours west of UTC: 22:13:20 less 9:00 is 13:13:20 on the same day.
  EXPECT_EQ(FormatLine(t, Level::Info, "x"), "time=\"2023-11-14T13:13:20-09:00\" level=info msg=x\n");
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
}

// Only the exact lowercase names debug, error, trace and warn change the level. The table shows
// that "warning", upper case and a leading space all give Info, like the empty text.
TEST(Levels, InitLogMapsTheConfiguredText) {
  std::vector<std::string> lines;
  Configure(CaptureOptions([&](std::string_view line) { lines.emplace_back(line); }));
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
    // Reset before each case, so an unrecognised text cannot pass by keeping the level the
    // previous case set.
    SetLevel(Level::Info);
    InitLog(c.text, "");
    EXPECT_EQ(CurrentLevel(), c.want) << "\"" << c.text << "\"";
  }
  SetLevel(Level::Info);
  Configure(ProcessOptions());
}

TEST(Levels, OnlyLinesAtOrAboveTheLevelAreWritten) {
  std::vector<std::string> lines;
  // The clock returning 0 puts every line at the epoch, so lines can be compared whole.
  Configure(CaptureOptions([&](std::string_view line) { lines.emplace_back(line); }, [] { return std::time_t{0}; }));
  // At Warning only Error and Warning pass; Info, Debug and Trace are discarded.
  SetLevel(Level::Warning);
  LogError("e %d", 1);
  LogWarn("w");
  LogInfo("i");
  LogDebug("d");
  LogTrace("t");
  ASSERT_EQ(lines.size(), 2u);
  // The space that %d leaves in the message makes it quoted.
  EXPECT_EQ(lines[0], "time=\"1970-01-01T00:00:00Z\" level=error msg=\"e 1\"\n");
  EXPECT_EQ(lines[1], "time=\"1970-01-01T00:00:00Z\" level=warning msg=w\n");
  SetLevel(Level::Info);
  Configure(ProcessOptions());
}

// Messages are data. A %d inside a %v argument is not expanded again, and Write takes its text as
// the message itself, so %s%n comes out literally, quoted because % is not a bare character.
TEST(Levels, MessagesAreNeverFormatTexts) {
  std::vector<std::string> lines;
  Configure(CaptureOptions([&](std::string_view line) { lines.emplace_back(line); }, [] { return std::time_t{0}; }));
  LogInfo("got %v", std::string("100%d\"x"));
  Write(Level::Info, "%s%n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "time=\"1970-01-01T00:00:00Z\" level=info msg=\"got 100%d\\\"x\"\n");
  EXPECT_EQ(lines[1], "time=\"1970-01-01T00:00:00Z\" level=info msg=\"%s%n\"\n");
  Configure(ProcessOptions());
}

// %v and %s print any value, %q quotes like QuoteText, %% is a literal percent sign, and each verb
// with no argument left becomes %!v(MISSING).
TEST(Sprintf, GoStyleVerbs) {
  EXPECT_EQ(Sprintf("a %v b %s c %d %%", "x", std::string("y"), 42), "a x b y c 42 %");
  EXPECT_EQ(Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\"");
  EXPECT_EQ(Sprintf("%v %v"), "%!v(MISSING) %!v(MISSING)");
  EXPECT_EQ(Sprintf("%v", true), "true");
  EXPECT_EQ(Sprintf("%d", -7LL), "-7");
}

// Take "abc" followed by a two-byte character, limit 4. Byte 4 is a continuation byte, so the scan
// steps back to the lead byte at 3, whose character ends at 5, past the cut. The cut therefore
// falls to 3. In the last case only continuation bytes lie within three of the cut, so the cut
// stays at 4.
TEST(ClipPeerText, KeepsAtMostTheLimitAndNeverSplitsACharacter) {
  const std::string e = "\xc3\xa9";          // 2 bytes
  const std::string euro = "\xe2\x82\xac";   // 3 bytes
  const std::string emoji = "\xf0\x9f\x98\x80";  // 4 bytes
  struct Case {
    std::string in;
    size_t limit;
    std::string want;
  } cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd..."},
      {"ab" + e + "x", 4, "ab" + e + "..."},    // the cut falls after the character
      {"abc" + e, 4, "abc..."},                 // it would split it: cut before
      {"a" + euro + "x", 3, "a..."},
      {"a" + emoji + "x", 4, "a..."},
      {"ab" + emoji, 5, "ab..."},
      {std::string(600, 'z'), 512, std::string(512, 'z') + "..."},
      {"ab\x80\x80\x80\x80\x80", 4, "ab\x80\x80..."},  // no character to keep whole
  };
  for (const Case& c : cases) EXPECT_EQ(ClipPeerText(c.in, c.limit), c.want) << c.in;
  // The default limit is kPeerTextLimit: 513 bytes come back as 512 plus the three dots.
  EXPECT_EQ(ClipPeerText(std::string(513, 'q')).size(), 512u + 3);
}

// An uppercase hex key also matches lowercase and mixed case, including inside a longer hex run,
// and back-to-back occurrences merge into one mask. The raw bytes match as their hex text in
// either case. A plain text matches only exactly.
TEST(Secrets, EveryOccurrenceIsMasked) {
  const std::string key = "00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee";
  const unsigned char local[4] = {0xab, 0xcd, 0xef, 0x01};
  Secrets s;
  s.AddKey("00C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE");
  s.AddKeyBytes(local, sizeof local);
  s.AddText("pa ss\"word");
  // Not hexadecimal, so it is kept only as a text matched exactly; the two copies that touch
  // become one mask.
  s.AddKey("not hex!");
  // Ignored: an empty secret would match at every position.
  s.AddText("");
  struct Case {
    std::string in, want;
  } cases[] = {
      {"nothing here 0123", "nothing here 0123"},
      {"k=" + key + ".", "k=******."},
      {"K=00C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE", "K=******"},
      {"mixed 00c0FFEE00C0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee", "mixed ******"},
      {"inside a longer run: aa" + key + "bb", "inside a longer run: aa******bb"},
      {"twice " + key + key, "twice ******"},
      {"local abcdef01 and ABCDEF01", "local ****** and ******"},
      {"{\"p\":\"pa ss\"word\"}", "{\"p\":\"******\"}"},
      {"not hex!not hex!", "******"},
      {"abcdef0", "abcdef0"},  // shorter than the secret
  };
  for (const Case& c : cases) EXPECT_EQ(s.Redact(c.in), c.want) << c.in;
}

// Masking applies at every level. It works on the message before quoting: the text containing a
// tab is still found, whereas after quoting the tab would read \t and no longer match. The hex key
// matches in any letter case inside a message.
TEST(Secrets, NoLevelAndNoQuotingLetsOneThrough) {
  std::vector<std::string> lines;
  Configure(CaptureOptions([&](std::string_view line) { lines.emplace_back(line); }, [] { return std::time_t{0}; }));
  SetLevel(Level::Trace);
  AddSecretKey("FACEFEED");
  AddSecretText("tab\there");
  LogError("e facefeed");
  LogWarn("w %v", "FaceFeed");
  LogInfo("i %v", "\"tab\there\"");
  LogDebug("d %v", "tab\there");
  LogTrace("t FACEFEED");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "time=\"1970-01-01T00:00:00Z\" level=error msg=\"e ******\"\n");
  EXPECT_EQ(lines[1], "time=\"1970-01-01T00:00:00Z\" level=warning msg=\"w ******\"\n");
  EXPECT_EQ(lines[2], "time=\"1970-01-01T00:00:00Z\" level=info msg=\"i \\\"******\\\"\"\n");
  EXPECT_EQ(lines[3], "time=\"1970-01-01T00:00:00Z\" level=debug msg=\"d ******\"\n");
  EXPECT_EQ(lines[4], "time=\"1970-01-01T00:00:00Z\" level=trace msg=\"t ******\"\n");
  SetLevel(Level::Info);
  Configure(ProcessOptions());
}

// Masking happens before clipping. The 64-digit key starts at byte 480, so clipping at 512 first
// would leave its first 32 digits bare. Masked first, the text is 480 x's, six stars and 100 y's,
// 586 bytes in all, and the cut at 512 keeps 512 - 486 = 26 y's.
TEST(Secrets, APeerTextIsMaskedBeforeItIsCut) {
  const std::string key = "5ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2";
  AddSecretKey(key);
  // The key straddles the cut: cut first, its start would be left bare.
  const std::string text = std::string(480, 'x') + key + std::string(100, 'y');
  EXPECT_EQ(PeerText(text), std::string(480, 'x') + "******" + std::string(26, 'y') + "...");
  EXPECT_EQ(PeerText("short " + key), "short " + key);  // not cut: the whole line is masked later
}

// The stream buffer holds a partial line across flushes until its newline arrives. It splits a
// write holding several newlines into separate lines, and masks each line before it reaches the
// output.
TEST(ConsoleStreamBuf, WholeLinesGoToTheConsoleMasked) {
  std::vector<std::string> lines;
  Configure(CaptureOptions([&](std::string_view line) { lines.emplace_back(line); }));
  AddSecretText("s3cret-text");
  std::ostream out(ConsoleStreamBuf());
  // The flush sends nothing for "second ": it waits for the rest of its line.
  out << "first line\nsecond " << std::flush;
  out << "half\n" << 42 << std::endl;
  out << "with s3cret-text inside" << '\n' << std::flush;
  out << "two lines\nin one write\n" << std::flush;  // an output takes, and counts, one line at a time
  EXPECT_EQ(lines, (std::vector<std::string>{"first line\n", "second half\n", "42\n", "with ****** inside\n",
                                             "two lines\n", "in one write\n"}));
  Configure(ProcessOptions());
}

// The line from WriteLastAndClose must stay last even while four threads keep logging through both
// LogInfo and the console stream; nothing from any thread reaches the output after it. The mutex
// guards the vector because the capture runs on the logging threads.
TEST(Close, NothingReachesAnOutputAfterIt) {
  std::mutex mu;
  std::vector<std::string> lines;
  const auto capture = [&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  };
  Configure(CaptureOptions(capture));
  InitLog("", "");
  // Other threads keep logging while the exit line is written.
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t) {
    loggers.emplace_back([&] {
      std::ostream out(ConsoleStreamBuf());
      while (!stop) {
        LogInfo("busy");
        out << "console\n" << std::flush;
      }
    });
  }
  // Lets the loggers get going before the last line is written.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WriteLastAndClose(Level::Info, "Received signal terminated");
  LogError("after the close");
  std::ostream(ConsoleStreamBuf()) << "console after the close\n" << std::flush;
  stop = true;
  for (std::thread& t : loggers) t.join();
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with(" level=info msg=\"Received signal terminated\"\n")) << lines.back();
  }

  // Close alone: nothing more, through either way in.
  Configure(CaptureOptions(capture));
  lines.clear();
  Close();
  LogError("after the close");
  std::ostream(ConsoleStreamBuf()) << "console after the close\n" << std::flush;
  // After Close, even WriteLastAndClose writes nothing.
  WriteLastAndClose(Level::Info, "a second last line");
  EXPECT_TRUE(lines.empty()) << lines.front();
  Configure(ProcessOptions());
}

}  // namespace
}  // namespace kestrane::logging
