// One proof submission, sent as the parameters of "pos_submitProof".
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrane::entity {

struct SubmitProof {
  std::string QualityString;     // lowercase hex, 64 characters
  uint32_t PlotSize = 0;         // k
  std::string PlotId;            // lowercase hex, 64 characters
  std::string PoolPublicKey;     // pool public key or pool contract puzzle hash, lowercase hex
  std::string FarmerPublicKey;   // lowercase hex, 96 characters
  std::string FarmerPrivateKey;  // as configured
  std::string SecurityKey;       // the plot's local secret key, lowercase hex
  int32_t ResponseNumber = 0;    // index of the quality in the plot's list
  std::string ProofXs;           // the full proof, lowercase hex
  std::string Challenge;         // the node's challenge as received, lowercase hex
  std::string SpHash;            // always empty
  uint64_t RequiredIters = 0;
  uint32_t Height = 0;
  int64_t ScanIterations = 0;

  // Every member, always, in the node's order.
  nlohmann::ordered_json ToJson() const;
  // ToJson written compactly (invalid UTF-8 replaced, never thrown).
  std::string ToString() const;
};

}  // namespace kestrane::entity
