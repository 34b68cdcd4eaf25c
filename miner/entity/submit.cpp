/*
 * Turns a SubmitProof into the JSON parameters of a proof submission, member by member, then into
 * compact text.
 */
#include "miner/entity/submit.h"

namespace kestrane::entity {

nlohmann::ordered_json SubmitProof::ToJson() const {
  // ordered_json keeps insertion order, so the assignments below fix the key order the node
  // receives.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["quality_string"] = QualityString;
  j["plot_size"] = PlotSize;
  j["plot_id"] = PlotId;
  j["pool_public_key"] = PoolPublicKey;
  j["farmer_public_key"] = FarmerPublicKey;
  j["farmer_private_key"] = FarmerPrivateKey;
  j["security_key"] = SecurityKey;
  j["response_number"] = ResponseNumber;
  j["proof_xs"] = ProofXs;
  j["challenge"] = Challenge;
  j["sp_hash"] = SpHash;
  j["required_iters"] = RequiredIters;
  j["height"] = Height;
  j["scan_iterations"] = ScanIterations;
  return j;
}

std::string SubmitProof::ToString() const {
  // Indent -1 writes no newlines or spaces.
  return ToJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestrane::entity
