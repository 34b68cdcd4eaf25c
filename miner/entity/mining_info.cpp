/*
 * Compares two mining answers by challenge and scan iterations alone.
 */
#include "miner/entity/mining_info.h"

namespace kestrane::entity {

bool MiningInfo::IsSame(const MiningInfo& other) const {
  return Challenge == other.Challenge && ScanIterations == other.ScanIterations;
}

}  // namespace kestrane::entity
