/*
 * Holds the out-of-line error and print helpers used by the bit-string templates and the explicit
 * instantiations of BitsGeneric for its three word stores.
 */
#include "prover/bits.h"

#include <iostream>
#include <string>

namespace kestrane::prover {

namespace bits_detail {

void ThrowCapacity() { throw InvalidStateException("bit string exceeds store capacity"); }

void ThrowDifferentSizes() { throw InvalidStateException("Different sizes!"); }

void ReportAndThrowNotUint64(uint32_t wordCount, uint32_t size) {
  std::cout << "Number of 64 bit values is: " << wordCount << std::endl;
  std::cout << "Size of bits is: " << size << std::endl;
  throw InvalidStateException("Number doesn't fit into a 64-bit type. " + std::to_string(size));
}

void PrintSplitting() { std::cout << "SPLITTING AppendValue" << std::endl; }

}  // namespace bits_detail

// Instantiated once here; the header's extern template declarations stop other files from
// instantiating them again.
template class BitsGeneric<SmallVector>;
template class BitsGeneric<WordVector>;
template class BitsGeneric<FixedWords2048>;

}  // namespace kestrane::prover
