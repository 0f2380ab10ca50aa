// OpenSSL 3.0 deprecates the ENGINE API, and this file is its only user:
// the pkcs11 engine is how Debian's OpenSSL 3.0 reaches a token, so this
// file alone is built without the deprecation warning (see CMakeLists.txt).
#include "crypto/pkcs11_engine.h"

#include <openssl/engine.h>

namespace tarsel::server {

EnginePtr LoadPkcs11Engine(const std::string& modulePath, const std::string& pin,
                           std::string* reason) {
  ENGINE* engine = ENGINE_by_id("pkcs11");
  if (engine == nullptr) {
    *reason = OpenSslErrorText("no pkcs11 engine for OpenSSL (libengine-pkcs11-openssl)");
    return nullptr;
  }
  if (ENGINE_ctrl_cmd_string(engine, "MODULE_PATH", modulePath.c_str(), 0) != 1 ||
      ENGINE_ctrl_cmd_string(engine, "PIN", pin.c_str(), 0) != 1 || ENGINE_init(engine) != 1) {
    *reason = OpenSslErrorText("the pkcs11 engine does not start with " + modulePath);
    ENGINE_free(engine);
    return nullptr;
  }
  // ENGINE_init took a reference of its own for the keys' operations.
  ENGINE_free(engine);
  return EnginePtr(engine, [](ENGINE* started) { ENGINE_finish(started); });
}

EvpPkeyPtr LoadEngineKey(ENGINE* engine, const std::string& uri, std::string* reason) {
  EvpPkeyPtr key(ENGINE_load_private_key(engine, uri.c_str(), nullptr, nullptr));
  if (!key) *reason = OpenSslErrorText("the pkcs11 engine cannot load " + uri);
  return key;
}

}  // namespace tarsel::server
