/*
 * Creates the server's directory of keys, certificates and token, and loads it into a
 * ServerContext. Init refuses when a file it would write is already there, then issues a root, has
 * it sign the other certificates and writes the token last. Loading checks that the needed files
 * exist, reads the key pairs and then the part that may change while serving. A reload builds a
 * new context that shares the keys and certificates of the serving one and reads only that
 * changeable part again, so the old context is never altered.
 */
#include "data_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include "crypto/certificate_issuer.h"
#include "crypto/pkcs_text.h"
#include "crypto/sm2_identifier.h"
#include "protocol/token_text.h"

namespace tarsel::server {
namespace {

std::string Join(const std::string& dir, const char* name) {
  return dir + "/" + name;
}

// What init writes. Serve needs all but the first and the last two: the
// root CA's key signs nothing after init, so it can be kept offline, and
// the TLS pair only a TLS listener needs.
constexpr const char* kWrittenFiles[] = {
    kRootKeyFile,        kRootCertFile,      kSigningCertFile,      kSigningKeyFile,
    kEncryptionCertFile, kEncryptionKeyFile, kTimeStampingCertFile, kTimeStampingKeyFile,
    kTokenFile,          kTlsCertFile,       kTlsKeyFile,
};
constexpr const char* const* kFilesEnd = std::end(kWrittenFiles);
// These bounds go by position: of the eleven entries, serve needs indexes 1 to 8. A file added to
// the list must go on the right side of them, or the offsets must change.
constexpr const char* const* kServedFiles = kWrittenFiles + 1;
constexpr const char* const* kServedEnd = kFilesEnd - 2;

// The names from `first` to `last` that are (or are not) in `dir`, a
// dangling link counting as there.
std::string NamesWhere(const std::string& dir, const char* const* first, const char* const* last,
                       bool present) {
  std::string names;
  for (; first != last; ++first) {
    struct stat info {};
    // With `present` true this skips the names that are missing, with false those that exist. An
    // lstat that fails for whatever reason counts as missing.
    if ((::lstat(Join(dir, *first).c_str(), &info) == 0) != present) continue;
    if (!names.empty()) names += ", ";
    names += *first;
  }
  return names;
}

// Parents as they come; the directory itself is made or taken only when it
// is a real directory, never a link to one elsewhere.
bool MakeDataDirectory(const std::string& dir, std::string* reason) {
  // Starting at 1 passes over the leading slash: for "/srv/a/b" it makes "/srv" and "/srv/a" and
  // leaves the last part to the code below.
  for (std::size_t slash = dir.find('/', 1); slash != std::string::npos;
       slash = dir.find('/', slash + 1)) {
    const std::string parent = dir.substr(0, slash);
    // An existing parent is fine. If it is a plain file, the next mkdir beneath it fails and gives
    // the reason.
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
      *reason = "cannot create " + parent + ": " + std::strerror(errno);
      return false;
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *reason = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  // EEXIST above does not say what is there. O_DIRECTORY refuses a file and O_NOFOLLOW a link in
  // the last part of the path.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *reason = dir + " is not a directory (a symbolic link is refused): " + std::strerror(errno);
    return false;
  }
  // Needed for a directory that already existed with wider permissions. Working on the descriptor
  // changes the directory just opened, even if the path has come to name another.
  const bool made = ::fchmod(fd, 0700) == 0;
  if (!made) *reason = "cannot make " + dir + " private: " + std::strerror(errno);
  ::close(fd);
  return made;
}

// The token is 32 random bytes written as hex, 64 digits, and a newline. The file gets mode 0600
// on creation, so there is no moment when others could read it.
bool WriteToken(const std::string& path, std::string* reason) {
  unsigned char random[32];
  if (RAND_bytes(random, sizeof random) != 1) {
    *reason = "no random bytes for the token";
    return false;
  }
  const std::string token =
      HexUpper(std::string_view(reinterpret_cast<char*>(random), sizeof random)) + "\n";
  FilePtr file = CreateNewFile(path, 0600, reason);
  if (!file) return false;
  if (std::fputs(token.c_str(), file.get()) < 0) {
    *reason = "cannot write " + path;
    return false;
  }
  // fputs may only have filled a buffer, so a full disk can first show here; this result decides
  // whether the token was written.
  return FinishWriting(std::move(file), path, reason);
}

// A fresh key with its certificate. The root's is kept in memory because it signs the others.
struct Issued {
  EvpPkeyPtr key;
  X509Ptr cert;
};

// A null `issuer` leaves the issuer fields of the request unset, which is how the root is made.
// `issued` is overwritten on each call and must not be the same object as `issuer`, whose key
// would be replaced before it could sign.
bool IssueAndWrite(const std::string& dir, KeyType keyType, const char* certFile,
                   const char* keyFile, const char* commonName, CertificatePurpose purpose,
                   const Issued* issuer, Issued* issued, std::string* reason,
                   const std::vector<std::string>& hostNames = {}) {
  issued->key = GenerateKey(keyType, reason);
  if (!issued->key) return false;
  IssueRequest request;
  // The request only borrows these pointers; `issued` and `issuer` outlive the call that uses
  // them.
  request.subjectKey = issued->key.get();
  request.commonName = commonName;
  request.purpose = purpose;
  request.hostNames = hostNames;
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
  // Both files can be sound and still not match, for instance when only one of them was replaced.
  // Found here, that stops the load instead of failing in a later request.
  if (X509_check_private_key(pair->certificate.get(), pair->key.get()) != 1) {
    *reason = std::string(keyFile) + " does not belong to " + certFile;
    return false;
  }
  return true;
}

// Names with a leading dot are left out, which covers "." and ".." too. A folder that cannot be
// opened gives an empty list, so trusted/ and crl/ may be missing.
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
    // Null means the read failed, an empty stack that the file had no PEM block; both lead to the
    // DER attempts.
    if (items == nullptr || sk_X509_INFO_num(items) == 0) {
      sk_X509_INFO_pop_free(items, X509_INFO_free);
      // The failed PEM attempt leaves entries in the error queue, which would otherwise turn up in
      // the text of a later, unrelated failure.
      ERR_clear_error();
      // Not PEM: try one DER CRL, then one DER certificate.
      BioPtr der(BIO_new_file(path.c_str(), "rb"));
      X509CrlPtr crl(der ? d2i_X509_CRL_bio(der.get(), nullptr) : nullptr);
      if (crl) {
        X509_STORE_add_crl(store, crl.get());
        *sawCrl = true;
        continue;
      }
      // Opened once more because the CRL attempt has already consumed bytes from the other handle.
      BioPtr again(BIO_new_file(path.c_str(), "rb"));
      X509Ptr cert(again ? d2i_X509_bio(again.get(), nullptr) : nullptr);
      ERR_clear_error();
      if (!cert) {
        *reason = "neither certificate nor CRL: " + path;
        return false;
      }
      // The store takes its own reference, so `cert` can be released at the end of this pass.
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
    // Frees the stack and its items; what went into the store lives on through the store's
    // references.
    sk_X509_INFO_pop_free(items, X509_INFO_free);
  }
  return true;
}

bool ReadToken(const std::string& dir, std::string* token, std::string* reason) {
  const std::string path = Join(dir, kTokenFile);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *reason = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  *token = TokenFromFileText(text.str());
  if (token->empty()) *reason = path + " holds no token";
  // A file without a token is a failure, so no context is ever loaded with an empty one.
  return !token->empty();
}

// The part an operator changes while the server runs: the trust store from
// the root, trusted/ and crl/, and the token.
bool LoadReloadable(const std::string& dir, ServerContext* context, std::string* reason) {
  // Starts from an empty store, so a file removed from trusted/ or crl/ is gone after a reload.
  // The context's root certificate must already be set.
  context->trustStore.reset(X509_STORE_new());
  if (!context->trustStore ||
      X509_STORE_add_cert(context->trustStore.get(), context->rootCertificate.get()) != 1) {
    *reason = OpenSslErrorText("cannot build the trust store");
    return false;
  }
  // One flag for both folders: AddFolder sets it but never clears it, so a CRL lying in trusted/
  // counts as well.
  bool sawCrl = false;
  if (!AddFolder(context->trustStore.get(), Join(dir, kTrustedDir), &sawCrl, reason) ||
      !AddFolder(context->trustStore.get(), Join(dir, kCrlDir), &sawCrl, reason)) {
    return false;
  }
  context->haveCrls = sawCrl;
  // Comes after both folders, when the store holds all the certificates it will get.
  if (!UseStandardSm2Ids(context->trustStore.get())) {
    *reason = OpenSslErrorText("cannot build the trust store");
    return false;
  }
  return ReadToken(dir, &context->token, reason);
}

// One more reference to the same object, for a context that shares it.
X509Ptr Share(X509* cert) {
  // The new pointer releases one reference when it goes, so one is added first; without it the two
  // owners would free the same certificate twice.
  X509_up_ref(cert);
  return X509Ptr(cert);
}

KeyPair Share(const KeyPair& pair) {
  EVP_PKEY_up_ref(pair.key.get());
  return {Share(pair.certificate.get()), EvpPkeyPtr(pair.key.get())};
}

}  // namespace

// An empty XDG_DATA_HOME counts as unset. With HOME unset too, the path starts from the working
// directory: "./.local/share/tarsel-server".
std::string DefaultDataDirectory() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::string(xdg) + "/tarsel-server";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.local/share/tarsel-server";
}

// Only ENOENT means absent; another error, such as a parent that may not be searched, gives false.
// A link gives false even when it leads to an empty directory, in line with MakeDataDirectory.
// Hidden files count as content, unlike in FilesIn.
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

// The first failure stops the chain and leaves the files written so far, so the next attempt
// refuses and names them; they have to be removed before trying again.
bool InitDataDirectory(const std::string& dir, KeyType keyType,
                       const std::vector<std::string>& tlsNames, std::string* reason) {
  const std::string present = NamesWhere(dir, kWrittenFiles, kFilesEnd, true);
  if (!present.empty()) {
    *reason = dir + " already holds " + present + "; init never overwrites a file";
    return false;
  }
  if (!MakeDataDirectory(dir, reason)) return false;
  Issued root;
  // Used for each certificate under the root in turn: its key and certificate are on disk before
  // the next call replaces them.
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
         // TLS has no SM2 certificates: an SM2 root signs a P-256 key.
         IssueAndWrite(dir, keyType == KeyType::kSm2 ? KeyType::kEc : keyType, kTlsCertFile,
                       kTlsKeyFile, "localhost", CertificatePurpose::kTlsServer, &root, &leaf,
                       reason, tlsNames) &&
         WriteToken(Join(dir, kTokenFile), reason);
}

bool LoadDataDirectory(const std::string& dir, ServerContext* context, std::string* reason) {
  struct stat info {};
  // stat follows a link, so a data directory reached through one can be served, although init
  // would not create it there.
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *reason = "no data directory " + dir + " (tarsel-server init " + dir + " makes one)";
    return false;
  }
  // Checked before anything is read, so the message names all missing files at once and not just
  // the first.
  const std::string missing = NamesWhere(dir, kServedFiles, kServedEnd, false);
  if (!missing.empty()) {
    *reason = "the data directory " + dir + " is incomplete, it lacks " + missing;
    return false;
  }
  context->dataDir = dir;
  context->rootCertificate = ReadCertificatePem(Join(dir, kRootCertFile), reason);
  if (!context->rootCertificate ||
      !LoadPair(dir, kSigningCertFile, kSigningKeyFile, &context->signing, reason) ||
      !LoadPair(dir, kEncryptionCertFile, kEncryptionKeyFile, &context->encryption, reason) ||
      !LoadPair(dir, kTimeStampingCertFile, kTimeStampingKeyFile, &context->timeStamping, reason)) {
    return false;
  }
  // The type is taken from the signing key itself; no setting has to agree with the files.
  context->keyType = KeyTypeOf(context->signing.key.get());
  // Here, before requests read them: chain checks use their SM2 identifiers.
  bool marked = true;
  for (const KeyPair* own : {&context->signing, &context->encryption, &context->timeStamping}) {
    // The call stands left of `marked` so that it runs for every certificate, even after one has
    // failed.
    marked = UseStandardSm2Id(own->certificate.get()) && marked;
  }
  if (!marked) {
    *reason = OpenSslErrorText("cannot mark the server's certificates");
    return false;
  }
  // Comes last because it builds the trust store around the root certificate read above.
  return LoadReloadable(dir, context, reason);
}

// On failure the result is null and `serving` is untouched, so the caller can carry on with it.
// Key and certificate files are not read again; a change to them needs a full load.
std::shared_ptr<const ServerContext> ReloadDataDirectory(const ServerContext& serving,
                                                         std::string* reason) {
  auto next = std::make_shared<ServerContext>();
  // A field added to ServerContext must be copied here or filled in LoadReloadable, or a reload
  // would put it back to its default.
  next->dataDir = serving.dataDir;
  next->keyType = serving.keyType;
  next->textEncoding = serving.textEncoding;
  next->timeStampPolicyOid = serving.timeStampPolicyOid;
  next->rootCertificate = Share(serving.rootCertificate.get());
  next->signing = Share(serving.signing);
  next->encryption = Share(serving.encryption);
  next->timeStamping = Share(serving.timeStamping);
  if (!LoadReloadable(serving.dataDir, next.get(), reason)) return nullptr;
  return next;
}

}  // namespace tarsel::server
