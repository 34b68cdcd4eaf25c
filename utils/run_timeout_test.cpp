#include "utils/run_timeout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrane::utils {
namespace {

using namespace std::chrono_literals;

TEST(RunTimeoutTest, FunctionThatReturnsFirstGivesFalse) {
  bool ran = false;
  EXPECT_FALSE(RunTimeout([&] { ran = true; }, 150000));
  EXPECT_TRUE(ran);
}

// The late function owns what it uses; its completion after the time-out must
// neither block nor touch the caller's stack (checked by the sanitizer build).
TEST(RunTimeoutTest, LateFunctionGoesOnAndItsCompletionDoesNotBlock) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    bool finished = false;
  };
  auto shared = std::make_shared<Shared>();
  EXPECT_TRUE(RunTimeout(
      [shared] {
        std::unique_lock lock(shared->mu);
        shared->cv.wait(lock, [&] { return shared->release; });
        shared->finished = true;
        shared->cv.notify_all();
      },
      20));
  {
    std::unique_lock lock(shared->mu);
    EXPECT_FALSE(shared->finished);
    shared->release = true;
    shared->cv.notify_all();
    shared->cv.wait(lock, [&] { return shared->finished; });
  }
  // Give the late thread time to signal its completion to nobody.
  std::this_thread::sleep_for(20ms);
}

TEST(RunTimeoutTest, ThrowingFunctionIsReportedAsReturned) {
  EXPECT_FALSE(RunTimeout([] { throw std::runtime_error("boom"); }, 150000));
}

}  // namespace
}  // namespace kestrane::utils
