// The data directory: the root CA, the server's three key pairs, its TLS
// certificate, the applications and the default one's token, and the optional config file,
// trusted/ and crl/.
#ifndef TARSEL_SERVER_DATA_DIRECTORY_H
#define TARSEL_SERVER_DATA_DIRECTORY_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/certificate_issuer.h"
#include "crypto/pkcs11_keys.h"
#include "crypto/result.h"
#include "handlers/handler.h"

namespace tarsel::server {

inline constexpr char kRootCertFile[] = "root-ca.pem";
inline constexpr char kRootKeyFile[] = "root-ca.key";
inline constexpr char kSigningCertFile[] = "sign.pem";
inline constexpr char kSigningKeyFile[] = "sign.key";
inline constexpr char kEncryptionCertFile[] = "encrypt.pem";
inline constexpr char kEncryptionKeyFile[] = "encrypt.key";
inline constexpr char kTimeStampingCertFile[] = "tsa.pem";
inline constexpr char kTimeStampingKeyFile[] = "tsa.key";
inline constexpr char kTlsCertFile[] = "tls.pem";
inline constexpr char kTlsKeyFile[] = "tls.key";
// In place of a pair's .key when its key is in a PKCS#11 token: the key's
// RFC 7512 URI, which names the module and the PIN file but holds no PIN.
inline constexpr char kSigningKeyUriFile[] = "sign.uri";
inline constexpr char kEncryptionKeyUriFile[] = "encrypt.uri";
inline constexpr char kTimeStampingKeyUriFile[] = "tsa.uri";
inline constexpr char kTokenFile[] = "app-token";
inline constexpr char kConfigFile[] = "server.conf";
inline constexpr char kTrustedDir[] = "trusted";
inline constexpr char kCrlDir[] = "crl";
// What renew replaced, as NAME-SERIAL.pem and NAME-SERIAL.key (a new key's
// old one), so that what was made with them can still be checked.
inline constexpr char kRetiredDir[] = "retired";

// $XDG_DATA_HOME/tarsel-server, or ~/.local/share/tarsel-server.
std::string DefaultDataDirectory();
// Only such a default directory is made by serve; any other is init's.
bool IsAbsentOrEmpty(const std::string& dir);

// Creates the directory (0700, not through a link) and everything in it;
// refuses a directory that holds any file it would write. With `token` the
// signing, encryption and time-stamping keys are made in that token. The TLS
// certificate is for localhost, 127.0.0.1, ::1 and each of `tlsNames`.
Status InitDataDirectory(const std::string& dir, KeyType keyType, const TokenSetup* token = nullptr,
                         const std::vector<std::string>& tlsNames = {});

struct RenewRequest {
  // sign, encrypt, tsa or tls.
  std::string name;
  long validDays = kDefaultValidDays;
  // Else the certificate is for the key it has now.
  bool newKey = false;
};
// Issues the named certificate anew from the root CA, with the extensions
// init gives it, and puts it (and a new key) in place by renaming, the old
// files moved to retired/; a running server serves it from its next reload.
// Nothing changes when a step before the renaming fails. A key in a PKCS#11
// token is kept: --new-key is refused for it. The new certificate's path.
TextResult RenewCertificate(const std::string& dir, const RenewRequest& request);
// Which part of a load failed: the directory's files, or the PKCS#11 token
// that holds keys (its module, PIN file, login or keys), which a restart
// must not try again and again with a PIN the token refused.
enum class LoadStage { kFiles, kToken };

// Keys and certificates into `fixed`; a directory that lacks one of the
// files serve needs is refused by name, and so is a token key that cannot be
// reached, with the cause. Encrypted key files are opened with
// `keyPassPhrase`. The TLS pair is not among the files needed: directories
// made before it serve plain TCP. With `running`, the set a reload replaces,
// keys in a token are taken from it: the module stays loaded once. A
// failure sets `failedAt` when given.
Status LoadDataDirectory(const std::string& dir, FixedContext* fixed,
                         std::string_view keyPassPhrase = {}, const FixedContext* running = nullptr,
                         LoadStage* failedAt = nullptr);
// The set to serve: `fixed`, with the trust store and the applications
// (applications.json, or app-token alone) read from its data directory, at
// the start and again at each reload; a failure when they cannot be read.
CryptoResult<std::shared_ptr<const ServerContext>> LoadServedContext(
    std::shared_ptr<const FixedContext> fixed);
// What a reload serves: the key pairs read anew with the settings of
// `running`, then as LoadServedContext; a failure when a file cannot be read
// or a pair does not fit, and `running` serves on.
CryptoResult<std::shared_ptr<const ServerContext>> ReloadServedContext(
    const ServerContext& running, std::string_view keyPassPhrase);

}  // namespace tarsel::server

#endif
