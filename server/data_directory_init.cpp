#include "data_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "application_list.h"
#include "crypto/certificate_issuer.h"
#include "data_directory_files.h"

namespace tarsel::server {
namespace {

// What init writes, the keys in either form. Serve needs all but the
// root CA's key, which signs nothing after init and can be kept offline,
// the TLS pair, which only a TLS listener needs, and each pair's key as a
// file or a token's.
constexpr const char* kWrittenFiles[] = {
    kRootKeyFile,          kRootCertFile,        kSigningCertFile,        kSigningKeyFile,
    kSigningKeyUriFile,    kEncryptionCertFile,  kEncryptionKeyFile,      kEncryptionKeyUriFile,
    kTimeStampingCertFile, kTimeStampingKeyFile, kTimeStampingKeyUriFile, kTokenFile,
    kTlsCertFile,          kTlsKeyFile,          kApplicationsFile,
};

std::string PresentNames(const std::string& dir) {
  std::string present;
  for (const char* name : kWrittenFiles) {
    if (Exists(Join(dir, name))) AddName(&present, name);
  }
  return present;
}

// Parents as they come; the directory itself is made or taken only when it
// is a real directory, never a link to one elsewhere.
Status MakeDataDirectory(const std::string& dir) {
  for (std::size_t slash = dir.find('/', 1); slash != std::string::npos;
       slash = dir.find('/', slash + 1)) {
    const std::string parent = dir.substr(0, slash);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail("cannot create " + parent + ": " + std::strerror(errno));
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail("cannot create " + dir + ": " + std::strerror(errno));
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return Fail(dir + " is not a directory (a symbolic link is refused): " + std::strerror(errno));
  }
  Status made = Ok();
  if (::fchmod(fd, 0700) != 0)
    made = Fail("cannot make " + dir + " private: " + std::strerror(errno));
  ::close(fd);
  return made;
}

Status WriteTextFile(const std::string& path, const std::string& text, mode_t mode) {
  CryptoResult<FilePtr> file = CreateNewFile(path, mode);
  if (!file.ok()) return PassOn(std::move(file));
  if (std::fputs(text.c_str(), file.value.get()) < 0) return Fail("cannot write " + path);
  return FinishWriting(std::move(file.value), path);
}

// app-token, which callers read, and the one application that holds it
// with every family, so that a caller of a new directory may do anything.
Status WriteDefaultApplication(const std::string& dir) {
  TextResult token = NewToken();
  if (!token.ok()) return PassOn(std::move(token));
  if (Status written = WriteTextFile(Join(dir, kTokenFile), token.value + "\n", 0600);
      !written.ok()) {
    return written;
  }
  Application application;
  application.name = kDefaultApplication;
  application.families = kEveryFamily;
  application.tokens.push_back({true, {}});
  return WriteApplicationList(dir, {application});
}

// Writes the pair's key and certificate, each a new file.
Status WritePair(const Issued& pair, const std::string& keyPath, const std::string& certPath) {
  if (Status written = WritePrivateKeyPem(keyPath, pair.key.get()); !written.ok()) return written;
  return WriteCertificatePem(certPath, pair.cert.get());
}

}  // namespace

Status Issue(KeyType keyType, const char* commonName, CertificatePurpose purpose,
             const Issued* issuer, Issued* issued, const std::vector<std::string>& hostNames,
             long validDays) {
  if (!issued->key) {
    CryptoResult<EvpPkeyPtr> key = GenerateKey(keyType);
    if (!key.ok()) return PassOn(std::move(key));
    issued->key = std::move(key.value);
  }
  IssueRequest request;
  request.subjectKey = issued->key.get();
  request.commonName = commonName;
  request.purpose = purpose;
  request.hostNames = hostNames;
  request.validDays = validDays;
  if (issuer != nullptr) {
    request.issuerCert = issuer->cert.get();
    request.issuerKey = issuer->key.get();
  }
  CryptoResult<X509Ptr> cert = IssueCertificate(request);
  if (!cert.ok()) return PassOn(std::move(cert));
  issued->cert = std::move(cert.value);
  return Ok();
}

std::string DefaultDataDirectory() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::string(xdg) + "/tarsel-server";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.local/share/tarsel-server";
}

bool IsAbsentOrEmpty(const std::string& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return errno == ENOENT;
  DIR* listing = S_ISDIR(info.st_mode) ? ::opendir(dir.c_str()) : nullptr;
  if (listing == nullptr) return false;
  bool empty = true;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") empty = false;
  }
  ::closedir(listing);
  return empty;
}

Status InitDataDirectory(const std::string& dir, KeyType keyType, const TokenSetup* token,
                         const std::vector<std::string>& tlsNames) {
  // Before any file is written, so that a refusal leaves nothing behind.
  for (const std::string& name : tlsNames) {
    if (!IsTlsName(name)) return Fail("a TLS name may hold no comma or space: \"" + name + "\"");
  }
  const std::string present = PresentNames(dir);
  if (!present.empty()) {
    return Fail(dir + " already holds " + present + "; init never overwrites a file");
  }
  std::vector<Pkcs11KeyLocation> locations;
  TokenKeys tokenKeys;
  if (token != nullptr) {
    std::vector<TokenKeyRequest> requests;
    for (const PairFiles& pair : kPairs) requests.push_back({pair.tokenLabel, pair.use});
    CryptoResult<std::vector<Pkcs11KeyLocation>> made = MakeTokenKeys(*token, keyType, requests);
    if (!made.ok()) return PassOn(std::move(made));
    locations = std::move(made.value);
    CryptoResult<TokenKeys> loaded = LoadTokenKeys(locations);
    if (!loaded.ok()) return PassOn(std::move(loaded));
    tokenKeys = std::move(loaded.value);
  }
  if (Status made = MakeDataDirectory(dir); !made.ok()) return made;
  Issued root;
  if (Status issued =
          Issue(keyType, "Tarsel Test Root CA", CertificatePurpose::kRootCa, nullptr, &root);
      !issued.ok()) {
    return issued;
  }
  if (Status written = WritePair(root, Join(dir, kRootKeyFile), Join(dir, kRootCertFile));
      !written.ok()) {
    return written;
  }
  for (std::size_t i = 0; i < std::size(kPairs); ++i) {
    const PairFiles& pair = kPairs[i];
    Issued leaf;
    if (token != nullptr) leaf.key = std::move(tokenKeys.keys[i]);
    if (Status issued = Issue(keyType, pair.commonName, pair.purpose, &root, &leaf); !issued.ok()) {
      return issued;
    }
    if (Status written = WriteCertificatePem(Join(dir, pair.cert), leaf.cert.get());
        !written.ok()) {
      return written;
    }
    Status written = token != nullptr ? WriteTextFile(Join(dir, pair.keyUri),
                                                      FormatPkcs11Uri(locations[i]) + "\n", 0600)
                                      : WritePrivateKeyPem(Join(dir, pair.key), leaf.key.get());
    if (!written.ok()) return written;
  }
  // An SM2 root signs a P-256 TLS key. The key is a file even with a
  // token: the TLS library needs it in the process.
  Issued tls;
  if (Status issued = Issue(TlsKeyType(keyType), kTlsFiles.commonName, kTlsFiles.purpose, &root,
                            &tls, tlsNames);
      !issued.ok()) {
    return issued;
  }
  if (Status written = WritePair(tls, Join(dir, kTlsFiles.key), Join(dir, kTlsFiles.cert));
      !written.ok()) {
    return written;
  }
  return WriteDefaultApplication(dir);
}

}  // namespace tarsel::server
