// Farmer keys: the farmer key pair of a 24-word mnemonic, the public key of a
// hexadecimal private key, the completion of the configuration's farmer key
// map at start-up, and the export mode that prints a mnemonic's key pair.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/bls/keys/keys.h"
#include "pkg/config/config.h"
#include "pkg/errors/errors.h"
#include "utils/input.h"

namespace kestrane::exporter {

// Hexadecimal decoding errors, worded as Go's encoding/hex words them.
extern const Error ErrOddLengthHex;  // "encoding/hex: odd length hex string"

struct FarmerKeyPair {
  std::string publicKey;   // 96 lowercase hexadecimal digits
  std::string privateKey;  // 64 lowercase hexadecimal digits
};

// Master key from the BIP-39 seed of the mnemonic (bytes exactly as given, empty
// pass phrase), then the farmer path. Fails only when the platform does.
Result<FarmerKeyPair> GetFarmerPrivateKeyByMnemonic(const std::string& mnemonic);

// The farmer key: master derived along 12381, 8444, 0, 0.
bls::PrivateKey CreateFarmerKey(const bls::PrivateKey& master);

// The lowercase public key text of a hexadecimal private key text.
Result<std::string> GetFarmerPublicKey(const std::string& privateKeyHex);

// Go-style hexadecimal decoding (either letter case, no prefix).
Result<bls::Bytes> DecodeHex(std::string_view text);

// A text is a mnemonic when it holds exactly 23 blanks (24 pieces, maybe empty).
bool IsMnemonic(std::string_view text);

// Strips leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view text);

// Adds one entry per usable "farmerPrivateKey" entry to cfg.FarmerKey; logs
// "Wrong private key %v" for the others and skips them.
void CompleteFarmerKeyMap(config::Config& cfg);

// The export mode: prompts on out, mnemonic lines from readLine, the two key
// lines on out. Returns the exit status: 0 after the keys, 1 when the input
// ends before a mnemonic was read or out cannot take a line (a line saying so
// goes to err).
int RunExportMode(const std::function<utils::InputLine()>& readLine, std::FILE* out, std::FILE* err);
// The same over standard input, output and error.
int RunExportMode();

}  // namespace kestrane::exporter
