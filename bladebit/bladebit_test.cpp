/*
 * Checks the no-CUDA error text, and that LoadLib returns an error value that tests false.
 */
#include "bladebit/bladebit.h"

#include <gtest/gtest.h>

namespace kestrane::bladebit {
namespace {

TEST(Bladebit, NoDeviceAndNoLibrary) {
  EXPECT_EQ(errNoCudaDevices().Text(), "no cuda devices");
  EXPECT_FALSE(defaultBladebit().LoadLib());
}

}  // namespace
}  // namespace kestrane::bladebit
