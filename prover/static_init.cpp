#include "prover/static_init.h"

#include <iostream>  // the entries write to standard output from static-lifetime code

namespace kestrane::prover {

const std::string g_formatDescription = "v1.0";

}  // namespace kestrane::prover
