// Its own program, so that the evaluators made here are the first of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "prover/f_functions.h"

namespace kestrane::prover {
namespace {

// Eight threads build FxEvaluators at the same moment in a fresh process. Each then checks the
// whole shared match-target table against its formula, so a thread that saw a partly filled table
// reports a nonzero count.
TEST(MatchTargetsOnce, ConcurrentFirstConstructionsSeeTheWholeTable) {
  // If the table were already built, the race this test exercises would not happen.
  ASSERT_FALSE(g_matchTargetsReady.load());
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<int> bad(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Start together so the constructions race.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      // Tables 2 to 7 are spread over the threads by i % 6.
      FxEvaluator fx(32, static_cast<uint8_t>(2 + i % 6));
      int wrong = 0;
      for (uint32_t p = 0; p < 2; ++p) {
        for (uint32_t r = 0; r < kBucketWidth; ++r) {
          for (uint32_t m = 0; m < kMatchTargetCount; ++m) {
            const uint32_t want =
                ((r / kGroupWidth + m) % kGroupCount) * kGroupWidth + ((2 * m + p) * (2 * m + p) + r) % kGroupWidth;
            // For p = 0, r = 0, m = 0 the formula expects 0.
            if (g_matchTargets[p][r][m] != want) ++wrong;
          }
        }
      }
      bad[i] = wrong;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(g_matchTargetsReady.load());
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(bad[i], 0) << "thread " << i;
}

}  // namespace
}  // namespace kestrane::prover
