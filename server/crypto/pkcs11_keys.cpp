#include "crypto/pkcs11_keys.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "crypto/pkcs11_module.h"
#include "crypto/pkcs11_token.h"
#include "crypto/pkcs11_token_key.h"
#include "token/token_text.h"

namespace tarsel::server {
namespace {

constexpr std::size_t kIdBytes = 8;

// Wipes the PIN's bytes when it goes out of use.
struct Secret {
  std::string text;
  ~Secret() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

bool ReadPinFile(const std::string& path, std::string* pin, std::string* reason) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *reason = "cannot read the PIN file " + path + ": " + std::strerror(errno);
    return false;
  }
  Secret text;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  text.text = bytes.str();
  *pin = TokenFromFileText(text.text);
  if (pin->empty()) *reason = "the PIN file " + path + " holds no PIN";
  return !pin->empty();
}

bool MakeTokenKeys(const TokenSetup& setup, KeyType type,
                   const std::vector<TokenKeyRequest>& requests,
                   std::vector<Pkcs11KeyLocation>* locations, std::string* reason) {
  if (type == KeyType::kSm2) {
    *reason = "PKCS#11 defines no SM2 mechanism: sm2 keys stay in files (init without --pkcs11-*)";
    return false;
  }
  Secret pin;
  if (!ReadPinFile(setup.pinFile, &pin.text, reason)) return false;
  const auto session = Pkcs11Session::Open(setup.modulePath, setup.tokenLabel, pin.text, reason);
  if (!session) return false;
  locations->clear();
  for (const TokenKeyRequest& request : requests) {
    Pkcs11KeyLocation location{setup.tokenLabel, request.label, std::string(kIdBytes, '\0'),
                               setup.modulePath, setup.pinFile};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(location.id.data()), kIdBytes) != 1) {
      *reason = "no random bytes for a key id";
      return false;
    }
    if (!session->GenerateKeyPair(type, request.use, location.id, location.object, reason)) {
      return false;
    }
    locations->push_back(std::move(location));
  }
  return true;
}

bool LoadTokenKeys(const std::vector<Pkcs11KeyLocation>& locations, TokenKeys* loaded,
                   std::string* reason) {
  loaded->keys.clear();
  if (locations.empty()) return true;
  const Pkcs11KeyLocation& first = locations.front();
  for (const Pkcs11KeyLocation& location : locations) {
    if (location.modulePath != first.modulePath || location.pinFile != first.pinFile) {
      *reason = "the keys name more than one PKCS#11 module or PIN file; one serves them all";
      return false;
    }
  }
  Secret pin;
  if (!ReadPinFile(first.pinFile, &pin.text, reason)) return false;
  const std::shared_ptr<Pkcs11Module> module = Pkcs11Module::Load(first.modulePath, reason);
  if (!module) return false;
  std::map<std::string, std::shared_ptr<Pkcs11Token>> tokens;
  for (const Pkcs11KeyLocation& location : locations) {
    std::shared_ptr<Pkcs11Token>& token = tokens[location.token];
    if (!token) {
      token = Pkcs11Token::Open(module, location.token, pin.text, reason);
      if (!token) return false;
    }
    std::size_t key = 0;
    if (!token->AddKey(location.id, &key, reason)) {
      *reason += " (" + EngineKeyUri(location) + ")";
      return false;
    }
    EvpPkeyPtr made = MakeTokenKey(token, key, reason);
    if (!made) return false;
    loaded->keys.push_back(std::move(made));
  }
  return true;
}

}  // namespace tarsel::server
