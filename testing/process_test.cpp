#include "testing/process.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestrane::testkit {
namespace {

// A child that writes without end must not take the test's memory: its first
// and last MiB are kept, and the text says how much was dropped between them.
TEST(Capture, KeepsTheFirstAndLastMiBOfARunawayStream) {
  constexpr size_t kKeep = Capture::kKeep;
  Capture c;
  size_t total = 0;
  auto put = [&](std::string_view s) {
    c.Append(s.data(), s.size());
    total += s.size();
  };
  put("first");
  const std::string block(4096, '.');
  while (total < 8 * kKeep) put(block);
  put("last");
  const std::string text = c.Text();
  const std::string marker = "\n[process output: " + std::to_string(total - 2 * kKeep) + " bytes dropped]\n";
  EXPECT_EQ(text.size(), 2 * kKeep + marker.size());
  EXPECT_TRUE(text.starts_with("first"));
  EXPECT_TRUE(text.ends_with("last"));
  EXPECT_EQ(text.substr(kKeep, marker.size()), marker);
  EXPECT_TRUE(c.Contains("first") && c.Contains("last"));

  // Short output comes back whole, and a text split over the seam of the kept
  // parts is found while nothing is dropped.
  Capture small;
  small.Append(std::string(kKeep - 2, 'a').data(), kKeep - 2);
  small.Append("xyz", 3);
  EXPECT_EQ(small.Text(), std::string(kKeep - 2, 'a') + "xyz");
  EXPECT_TRUE(small.Contains("axyz"));
  EXPECT_EQ(small.dropped(), 0u);
}

}  // namespace
}  // namespace kestrane::testkit
