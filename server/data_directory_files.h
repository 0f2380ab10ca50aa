// What init writes and load reads of the data directory: its paths and the
// served key pairs' files.
#ifndef TARSEL_SERVER_DATA_DIRECTORY_FILES_H
#define TARSEL_SERVER_DATA_DIRECTORY_FILES_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include "crypto/certificate_issuer.h"
#include "crypto/pkcs11_keys.h"
#include "data_directory.h"

namespace tarsel::server {

inline std::string Join(const std::string& dir, const char* name) {
  return dir + "/" + name;
}

// A certificate's files and what it is issued as: what renew needs of a
// served pair and of the TLS pair alike.
struct CertificateFiles {
  const char* cert;
  const char* key;
  // Null for the TLS pair, whose key is always a file.
  const char* keyUri;
  const char* commonName;
  CertificatePurpose purpose;
};

// A served pair's files, and what init makes of it.
struct PairFiles : CertificateFiles {
  const char* tokenLabel;
  TokenKeyUse use;
  KeyPair FixedContext::*member;
};
inline constexpr PairFiles kPairs[] = {
    {{kSigningCertFile, kSigningKeyFile, kSigningKeyUriFile, "Tarsel Signing",
      CertificatePurpose::kSigning},
     "tarsel-sign",
     TokenKeyUse::kSign,
     &FixedContext::signing},
    {{kEncryptionCertFile, kEncryptionKeyFile, kEncryptionKeyUriFile, "Tarsel Encryption",
      CertificatePurpose::kEncryption},
     "tarsel-encrypt",
     TokenKeyUse::kDecrypt,
     &FixedContext::encryption},
    {{kTimeStampingCertFile, kTimeStampingKeyFile, kTimeStampingKeyUriFile, "Tarsel Time Stamping",
      CertificatePurpose::kTimeStamping},
     "tarsel-tsa",
     TokenKeyUse::kSign,
     &FixedContext::timeStamping},
};

// The TLS pair, which init and renew make beside kPairs: no token key, and
// the TLS library has no SM2 certificates.
inline constexpr CertificateFiles kTlsFiles = {kTlsCertFile, kTlsKeyFile, nullptr, "localhost",
                                               CertificatePurpose::kTlsServer};
inline KeyType TlsKeyType(KeyType rootKeyType) {
  return rootKeyType == KeyType::kSm2 ? KeyType::kEc : rootKeyType;
}

// A key and the certificate issued for it.
struct Issued {
  EvpPkeyPtr key;
  X509Ptr cert;
};

// Issues the certificate of `issued->key`, a key of `keyType` made here when
// null, under `issuer` (self-signed when null), valid `validDays`: what init
// gives each of the data directory's certificates and renew gives again.
Status Issue(KeyType keyType, const char* commonName, CertificatePurpose purpose,
             const Issued* issuer, Issued* issued, const std::vector<std::string>& hostNames = {},
             long validDays = kDefaultValidDays);

// A dangling link counts as there.
inline bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Adds `name` to a list of names separated by commas.
inline void AddName(std::string* names, const std::string& name) {
  if (!names->empty()) *names += ", ";
  *names += name;
}

}  // namespace tarsel::server

#endif
