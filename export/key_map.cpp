#include "export/export.h"
#include "pkg/log/log.h"

namespace kestrane::exporter {

void CompleteFarmerKeyMap(config::Config& cfg) {
  // Entries are used exactly as written: a trailing blank changes the key.
  for (const std::string& entry : cfg.FarmerPrivateKey) {
    if (IsMnemonic(entry)) {
      Result<FarmerKeyPair> pair = GetFarmerPrivateKeyByMnemonic(entry);
      if (!pair) {
        logging::LogError("Wrong private key %v", pair.error());
        continue;
      }
      cfg.FarmerKey[pair->publicKey] = pair->privateKey;
      continue;
    }
    Result<std::string> pub = GetFarmerPublicKey(entry);
    if (!pub) {
      // Only the error text: the entry itself is a secret.
      logging::LogError("Wrong private key %v", pub.error());
      continue;
    }
    cfg.FarmerKey[*pub] = entry;  // the value goes to the node as written
  }
}

}  // namespace kestrane::exporter
