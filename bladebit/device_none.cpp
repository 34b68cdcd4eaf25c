// Built without a decompression device: the operations exist and do nothing.
#include "bladebit/bladebit.h"

namespace kestrane::bladebit {

kestrane::Error Bladebit::LoadLib() { return kestrane::Error(); }

void DecompressorContext::run() {}

}  // namespace kestrane::bladebit
