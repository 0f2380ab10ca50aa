// The data directory: the root CA, the server's three key pairs, its TLS
// certificate, the application token, and the optional config file,
// trusted/ and crl/.
#ifndef TARSEL_SERVER_DATA_DIRECTORY_H
#define TARSEL_SERVER_DATA_DIRECTORY_H

#include <memory>
#include <string>
#include <vector>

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
inline constexpr char kTokenFile[] = "app-token";
inline constexpr char kConfigFile[] = "server.conf";
inline constexpr char kTrustedDir[] = "trusted";
inline constexpr char kCrlDir[] = "crl";

// $XDG_DATA_HOME/tarsel-server, or ~/.local/share/tarsel-server.
std::string DefaultDataDirectory();
// Only such a default directory is made by serve; any other is init's.
bool IsAbsentOrEmpty(const std::string& dir);

// Creates the directory (0700, not through a link) and everything in it;
// refuses a directory that holds any file it would write. The TLS
// certificate is for localhost, 127.0.0.1, ::1 and each of `tlsNames`.
bool InitDataDirectory(const std::string& dir, KeyType keyType,
                       const std::vector<std::string>& tlsNames, std::string* reason);

// Keys, certificates, the trust store and the token into `context`; a
// directory that lacks one of the files serve needs is refused by name. The
// TLS pair is not among them: directories made before it serve plain TCP.
bool LoadDataDirectory(const std::string& dir, ServerContext* context, std::string* reason);
// A context with the serving one's keys and certificates, and the trust
// store and token read anew; null with `reason` when they cannot be read.
std::shared_ptr<const ServerContext> ReloadDataDirectory(const ServerContext& serving,
                                                         std::string* reason);

}  // namespace tarsel::server

#endif
