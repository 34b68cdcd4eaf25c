#include "bladebit/bladebit.h"

#include <gtest/gtest.h>

namespace kestrane::bladebit {
namespace {

TEST(Bladebit, InitialState) {
  EXPECT_EQ(errNoCudaDevices().Text(), "no cuda devices");
  EXPECT_TRUE(Is(errNoCudaDevices(), errNoCudaDevices()));
  Bladebit& b = defaultBladebit();
  EXPECT_EQ(&b, &defaultBladebit());
  EXPECT_TRUE(b.ctxList.empty());
  EXPECT_EQ(b.ch, nullptr);
  EXPECT_FALSE(b.LoadLib());
}

}  // namespace
}  // namespace kestrane::bladebit
