#include "data_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "crypto/certificate_issuer.h"
#include "crypto/pkcs_text.h"
#include "crypto/sm2_identifier.h"

namespace tarsel::server {
namespace {

std::string Join(const std::string& dir, const char* name) {
  return dir + "/" + name;
}

bool MakeDirectories(const std::string& dir, std::string* reason) {
  std::string partial;
  for (std::size_t at = 0; at != std::string::npos;) {
    const std::size_t next = dir.find('/', at + 1);
    partial = dir.substr(0, next);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      *reason = "cannot create " + partial + ": " + std::strerror(errno);
      return false;
    }
    at = next;
  }
  ::chmod(dir.c_str(), 0700);
  return true;
}

bool WriteToken(const std::string& path, std::string* reason) {
  unsigned char random[32];
  if (RAND_bytes(random, sizeof random) != 1) {
    *reason = "no random bytes for the token";
    return false;
  }
  const std::string token =
      HexUpper(std::string_view(reinterpret_cast<char*>(random), sizeof random)) + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *reason = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool written =
      ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
  ::close(fd);
  if (!written) *reason = "cannot write " + path;
  return written;
}

struct Issued {
  EvpPkeyPtr key;
  X509Ptr cert;
};

bool IssueAndWrite(const std::string& dir, KeyType keyType, const char* certFile,
                   const char* keyFile, const char* commonName, CertificatePurpose purpose,
                   const Issued* issuer, Issued* issued, std::string* reason) {
  issued->key = GenerateKey(keyType, reason);
  if (!issued->key) return false;
  IssueRequest request;
  request.subjectKey = issued->key.get();
  request.commonName = commonName;
  request.purpose = purpose;
  if (issuer != nullptr) {
    request.issuerCert = issuer->cert.get();
    request.issuerKey = issuer->key.get();
  }
  issued->cert = IssueCertificate(request, reason);
  return issued->cert && WritePrivateKeyPem(Join(dir, keyFile), issued->key.get(), reason) &&
         WriteCertificatePem(Join(dir, certFile), issued->cert.get(), reason);
}

bool LoadPair(const std::string& dir, const char* certFile, const char* keyFile, KeyPair* pair,
              std::string* reason) {
  pair->certificate = ReadCertificatePem(Join(dir, certFile), reason);
  if (!pair->certificate) return false;
  pair->key = ReadPrivateKeyPem(Join(dir, keyFile), reason);
  if (!pair->key) return false;
  if (X509_check_private_key(pair->certificate.get(), pair->key.get()) != 1) {
    *reason = std::string(keyFile) + " does not belong to " + certFile;
    return false;
  }
  return true;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return files;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.') files.push_back(dir + "/" + entry->d_name);
  }
  ::closedir(listing);
  return files;
}

// Every certificate and CRL in the folder's PEM (or DER) files.
bool AddFolder(X509_STORE* store, const std::string& dir, bool* sawCrl, std::string* reason) {
  for (const std::string& path : FilesIn(dir)) {
    BioPtr in(BIO_new_file(path.c_str(), "rb"));
    if (!in) continue;
    STACK_OF(X509_INFO)* items = PEM_X509_INFO_read_bio(in.get(), nullptr, nullptr, nullptr);
    if (items == nullptr || sk_X509_INFO_num(items) == 0) {
      sk_X509_INFO_pop_free(items, X509_INFO_free);
      OpenSslErrorText();
      // Not PEM: try one DER CRL, then one DER certificate.
      BioPtr der(BIO_new_file(path.c_str(), "rb"));
      X509CrlPtr crl(der ? d2i_X509_CRL_bio(der.get(), nullptr) : nullptr);
      if (crl) {
        X509_STORE_add_crl(store, crl.get());
        *sawCrl = true;
        continue;
      }
      BioPtr again(BIO_new_file(path.c_str(), "rb"));
      X509Ptr cert(again ? d2i_X509_bio(again.get(), nullptr) : nullptr);
      OpenSslErrorText();
      if (!cert) {
        *reason = "neither certificate nor CRL: " + path;
        return false;
      }
      X509_STORE_add_cert(store, cert.get());
      continue;
    }
    for (int i = 0; i < sk_X509_INFO_num(items); ++i) {
      X509_INFO* item = sk_X509_INFO_value(items, i);
      if (item->x509 != nullptr) X509_STORE_add_cert(store, item->x509);
      if (item->crl != nullptr) {
        X509_STORE_add_crl(store, item->crl);
        *sawCrl = true;
      }
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
  }
  return true;
}

}  // namespace

std::string DefaultDataDirectory() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::string(xdg) + "/tarsel-server";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.local/share/tarsel-server";
}

bool DataDirectoryReady(const std::string& dir) {
  struct stat info {};
  return ::stat(Join(dir, kTokenFile).c_str(), &info) == 0;
}

bool InitDataDirectory(const std::string& dir, KeyType keyType, std::string* reason) {
  if (DataDirectoryReady(dir)) {
    *reason = dir + " is already initialised";
    return false;
  }
  if (!MakeDirectories(dir, reason)) return false;
  Issued root;
  Issued leaf;
  return IssueAndWrite(dir, keyType, kRootCertFile, kRootKeyFile, "Tarsel Test Root CA",
                       CertificatePurpose::kRootCa, nullptr, &root, reason) &&
         IssueAndWrite(dir, keyType, kSigningCertFile, kSigningKeyFile, "Tarsel Signing",
                       CertificatePurpose::kSigning, &root, &leaf, reason) &&
         IssueAndWrite(dir, keyType, kEncryptionCertFile, kEncryptionKeyFile, "Tarsel Encryption",
                       CertificatePurpose::kEncryption, &root, &leaf, reason) &&
         IssueAndWrite(dir, keyType, kTimeStampingCertFile, kTimeStampingKeyFile,
                       "Tarsel Time Stamping", CertificatePurpose::kTimeStamping, &root, &leaf,
                       reason) &&
         WriteToken(Join(dir, kTokenFile), reason);
}

bool LoadDataDirectory(const std::string& dir, ServerContext* context, std::string* reason) {
  context->dataDir = dir;
  context->rootCertificate = ReadCertificatePem(Join(dir, kRootCertFile), reason);
  if (!context->rootCertificate ||
      !LoadPair(dir, kSigningCertFile, kSigningKeyFile, &context->signing, reason) ||
      !LoadPair(dir, kEncryptionCertFile, kEncryptionKeyFile, &context->encryption, reason) ||
      !LoadPair(dir, kTimeStampingCertFile, kTimeStampingKeyFile, &context->timeStamping, reason)) {
    return false;
  }
  context->keyType = KeyTypeOf(context->signing.key.get());
  context->trustStore.reset(X509_STORE_new());
  if (!context->trustStore ||
      X509_STORE_add_cert(context->trustStore.get(), context->rootCertificate.get()) != 1) {
    *reason = OpenSslErrorText("cannot build the trust store");
    return false;
  }
  bool sawCrl = false;
  if (!AddFolder(context->trustStore.get(), Join(dir, kTrustedDir), &sawCrl, reason) ||
      !AddFolder(context->trustStore.get(), Join(dir, kCrlDir), &sawCrl, reason)) {
    return false;
  }
  context->haveCrls = sawCrl;
  // Here, before requests read them: chain checks use their SM2 identifiers.
  bool marked = UseStandardSm2Ids(context->trustStore.get());
  for (const KeyPair* own : {&context->signing, &context->encryption, &context->timeStamping}) {
    marked = UseStandardSm2Id(own->certificate.get()) && marked;
  }
  if (!marked) {
    *reason = OpenSslErrorText("cannot build the trust store");
    return false;
  }
  return true;
}

bool ReadToken(const std::string& dir, std::string* token, std::string* reason) {
  std::ifstream in(Join(dir, kTokenFile));
  std::string line;
  if (!in || !std::getline(in, line)) {
    *reason = "cannot read " + Join(dir, kTokenFile);
    return false;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) {
    *reason = "the token file is empty";
    return false;
  }
  *token = line;
  return true;
}

}  // namespace tarsel::server
