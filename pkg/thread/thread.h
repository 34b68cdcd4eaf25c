// Starting a detached thread, behind a seam: whatever needs a thread takes a
// starter, so a test can hand in one that fails as a process limit would.
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace kestrane::thread {

// Runs body on a new thread of its own; throws std::system_error, as
// std::thread does, when the system cannot make one (body then never runs).
using Start = std::function<void(std::function<void()> body)>;

// The real starter: a detached std::thread, since the process may end while
// the thread still waits on a descriptor or a peer.
inline void StartDetached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace kestrane::thread
