/*
 * Creates key pairs inside a PKCS#11 token and later turns their recorded locations back into
 * EVP_PKEYs. MakeTokenKeys reads the PIN, opens one session and returns a location for each pair
 * made; LoadTokenKeys takes such locations, loads their one module, opens each named token once
 * and builds a key for each location. Both get the PIN from ReadPinFile and hold it in a Secret
 * until they return. The first failure ends either run.
 */
#include "crypto/pkcs11_keys.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <map>
#include <memory>
#include <utility>

#include "crypto/pkcs11_module.h"
#include "crypto/pkcs11_token.h"
#include "crypto/pkcs11_token_key.h"
#include "operator_files.h"
#include "token/token_text.h"

namespace tarsel::server {
namespace {

constexpr std::size_t kIdBytes = 8;

// Wipes the PIN's bytes, or the file's, when they go out of use.
struct Secret {
  TextResult read;
  // Runs on early returns too, so a failure after the PIN was read still wipes it.
  ~Secret() { OPENSSL_cleanse(read.value.data(), read.value.size()); }
};

}  // namespace

TextResult ReadPinFile(const std::string& path) {
  Secret file{ReadRegularFile(path)};
  if (!file.read.ok()) {
    // The reason names the path; the refusal also says which file it is.
    std::string reason = std::move(file.read.reason);
    // A reason such as "cannot read /etc/pin" becomes "cannot read the PIN file /etc/pin"; one
    // without the path stays as it is.
    const std::size_t at = reason.find(path);
    if (at != std::string::npos) reason.insert(at, "the PIN file ");
    return Fail(std::move(reason));
  }
  std::string pin = TokenFromFileText(file.read.value);
  if (pin.empty()) return Fail("the PIN file " + path + " holds no PIN");
  return Ok(std::move(pin));
}

CryptoResult<std::vector<Pkcs11KeyLocation>> MakeTokenKeys(
    const TokenSetup& setup, KeyType type, const std::vector<TokenKeyRequest>& requests) {
  // Refused before the PIN is read or the token touched.
  if (type == KeyType::kSm2) {
    return Fail(
        "PKCS#11 defines no SM2 mechanism: sm2 keys stay in files (init without --pkcs11-*)");
  }
  Secret pin{ReadPinFile(setup.pinFile)};
  if (!pin.read.ok()) return PassOn(std::move(pin.read));
  CryptoResult<std::unique_ptr<Pkcs11Session>> session =
      Pkcs11Session::Open(setup.modulePath, setup.tokenLabel, pin.read.value);
  if (!session.ok()) return PassOn(std::move(session));
  std::vector<Pkcs11KeyLocation> locations;
  for (const TokenKeyRequest& request : requests) {
    // The id starts as eight zero bytes only to give RAND_bytes room to fill in place.
    Pkcs11KeyLocation location{setup.tokenLabel, request.label, std::string(kIdBytes, '\0'),
                               setup.modulePath, setup.pinFile};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(location.id.data()), kIdBytes) != 1) {
      return Fail("no random bytes for a key id");
    }
    if (Status made =
            session.value->GenerateKeyPair(type, request.use, location.id, location.object);
        !made.ok()) {
      return PassOn(std::move(made));
    }
    locations.push_back(std::move(location));
  }
  return Ok(std::move(locations));
}

CryptoResult<TokenKeys> LoadTokenKeys(const std::vector<Pkcs11KeyLocation>& locations) {
  TokenKeys loaded;
  // Must come before front(), which is undefined on an empty vector; with no locations, neither
  // the PIN nor the module is read.
  if (locations.empty()) return Ok(std::move(loaded));
  const Pkcs11KeyLocation& first = locations.front();
  for (const Pkcs11KeyLocation& location : locations) {
    if (location.modulePath != first.modulePath || location.pinFile != first.pinFile) {
      return Fail("the keys name more than one PKCS#11 module or PIN file; one serves them all");
    }
  }
  Secret pin{ReadPinFile(first.pinFile)};
  if (!pin.read.ok()) return PassOn(std::move(pin.read));
  CryptoResult<std::unique_ptr<Pkcs11Module>> loadedModule = Pkcs11Module::Load(first.modulePath);
  if (!loadedModule.ok()) return PassOn(std::move(loadedModule));
  const std::shared_ptr<Pkcs11Module> module = std::move(loadedModule.value);
  std::map<std::string, std::shared_ptr<Pkcs11Token>> tokens;
  for (const Pkcs11KeyLocation& location : locations) {
    // The reference is to the map's own entry, null for a label not met before, so filling it
    // keeps the token for later: locations on A, B, A open two tokens and yield three keys.
    std::shared_ptr<Pkcs11Token>& token = tokens[location.token];
    if (!token) {
      CryptoResult<std::shared_ptr<Pkcs11Token>> opened =
          Pkcs11Token::Open(module, location.token, pin.read.value);
      if (!opened.ok()) return PassOn(std::move(opened));
      token = std::move(opened.value);
    }
    const CryptoResult<std::size_t> key = token->AddKey(location.id);
    if (!key.ok()) return Fail(key.code, key.reason + " (" + KeyPathUri(location) + ")");
    CryptoResult<EvpPkeyPtr> made = MakeTokenKey(token, key.value);
    if (!made.ok()) return PassOn(std::move(made));
    loaded.keys.push_back(std::move(made.value));
  }
  return Ok(std::move(loaded));
}

}  // namespace tarsel::server
