// Runs a function on a thread of its own and waits for it at most a given time.
#pragma once

#include <cstdint>
#include <functional>

namespace kestrane::utils {

// True when the limit ran out first, false when fn returned first. After a
// time-out fn is not stopped: it runs on to its end on its own thread, so it
// must own (share) everything it uses. When no thread can be made, fn does not
// run, the failure is logged and the result is true.
bool RunTimeout(std::function<void()> fn, int64_t limitMs);

}  // namespace kestrane::utils
