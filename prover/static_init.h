// Process-wide prover objects built before main.
#pragma once

#include <string>

namespace kestrane::prover {

// The format description a version-1 plot must carry.
extern const std::string g_formatDescription;

}  // namespace kestrane::prover
