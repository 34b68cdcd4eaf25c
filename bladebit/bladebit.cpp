/*
 * Process-wide objects, built on first call and never destroyed, so they stay usable while the
 * program shuts down.
 */
#include "bladebit/bladebit.h"

namespace kestrane::bladebit {

Bladebit& defaultBladebit() {
  static Bladebit& b = *new Bladebit;
  return b;
}

const kestrane::Error& errNoCudaDevices() {
  static const kestrane::Error& err = *new kestrane::Error(kestrane::Error::New("no cuda devices"));
  return err;
}

}  // namespace kestrane::bladebit
