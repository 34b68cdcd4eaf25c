// Standard input, output and error at the start of the process.
#pragma once

namespace kestrane::utils {

// Puts nullDevice on each of standard input, output and error that the
// process was started without. Otherwise the next descriptor it opens (the log
// file, an event descriptor, a socket) takes that number and gets the
// console's writes or reads. When nullDevice cannot be opened there is no safe
// number to leave: a line on standard error (if it is open) names the device
// and the error, and the process ends with status 1.
void OpenMissingStandardDescriptors(const char* nullDevice);

// Whether fd (0, 1 or 2) was missing when OpenMissingStandardDescriptors ran,
// so that it now holds the null device: what is written there goes nowhere.
bool WasMissingAtStart(int fd);

}  // namespace kestrane::utils
