// Waiting for the end of the process: interrupt or terminate.
#pragma once

#include <string>

namespace kestrane::utils {

// Unblocks interrupt and terminate for the calling thread, and so for every
// thread it starts later; a parent may have left them blocked.
void UnblockTerminationSignals();

// Installs handlers for interrupt and terminate (until now they keep their
// default effect) and blocks until one arrives; returns its number. The
// handlers only write to a self-pipe, so the signal may land on any thread.
int WaitForTerminationSignal();

// The conventional name of a signal: "interrupt", "terminated", ...
std::string SignalName(int sig);

}  // namespace kestrane::utils
