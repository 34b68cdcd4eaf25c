#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>

#include "export/export.h"
#include "pkg/hex/hex.h"

namespace kestrane::exporter {
namespace {

constexpr uint32_t kFarmerPath[] = {12381, 8444, 0, 0};
constexpr char kMnemonicSalt[] = "mnemonic";  // "mnemonic" + an empty pass phrase
constexpr int kPbkdf2Rounds = 2048;
constexpr size_t kSeedBytes = 64;

// Go's strconv.IsPrint for the code points U+0000 to U+00FF.
bool IsPrintableLatin1(unsigned c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0xA0) return false;  // C1 controls and no-break space
  return c != 0xAD;                           // soft hyphen
}

// "encoding/hex: invalid byte: %#U" for one byte taken as a code point.
Error InvalidByte(unsigned char c) {
  char code[8];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  std::string text = "encoding/hex: invalid byte: ";
  text += code;
  if (IsPrintableLatin1(c)) {
    text += " '";
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
    text += "'";
  }
  return Error::New(text);
}

}  // namespace

const Error ErrOddLengthHex = Error::New("encoding/hex: odd length hex string");

Result<bls::Bytes> DecodeHex(std::string_view text) {
  // Characters in text order: an invalid character before the end wins over an odd length.
  for (size_t i = 0; i < text.size(); ++i) {
    if (hex::DigitValue(text[i]) < 0) {
      return std::unexpected(InvalidByte(static_cast<unsigned char>(text[i])));
    }
  }
  if (text.size() % 2 != 0) return std::unexpected(ErrOddLengthHex);
  return *hex::Decode(text);
}

bls::PrivateKey CreateFarmerKey(const bls::PrivateKey& master) {
  return master.DeriveChild({std::begin(kFarmerPath), std::end(kFarmerPath)});
}

Result<FarmerKeyPair> GetFarmerPrivateKeyByMnemonic(const std::string& mnemonic) {
  bls::Bytes seed(kSeedBytes);
  const int ok = PKCS5_PBKDF2_HMAC(mnemonic.data(), static_cast<int>(mnemonic.size()),
                                   reinterpret_cast<const unsigned char*>(kMnemonicSalt),
                                   sizeof kMnemonicSalt - 1, kPbkdf2Rounds, EVP_sha512(),
                                   static_cast<int>(seed.size()), seed.data());
  if (ok != 1) {
    OPENSSL_cleanse(seed.data(), seed.size());
    return std::unexpected(Error::New("PBKDF2 failed"));
  }
  Result<bls::PrivateKey> master = bls::GenerateKeyFromSeed(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  if (!master) return std::unexpected(master.error());
  bls::PrivateKey farmer = CreateFarmerKey(*master);
  bls::PublicKey pub = farmer.Public();
  return FarmerKeyPair{hex::Encode(pub.Data()), hex::Encode(farmer.Data())};
}

Result<std::string> GetFarmerPublicKey(const std::string& privateKeyHex) {
  Result<bls::Bytes> bytes = DecodeHex(privateKeyHex);
  if (!bytes) return std::unexpected(bytes.error());
  bls::PrivateKey key;
  Error err = key.UnmarshalBinary(*bytes);
  OPENSSL_cleanse(bytes->data(), bytes->size());
  if (err) return std::unexpected(err);
  return hex::Encode(key.Public().Data());
}

}  // namespace kestrane::exporter
