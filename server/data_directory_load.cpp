#include "data_directory.h"

#include <dirent.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "crypto/sm2_identifier.h"
#include "data_directory_files.h"
#include "operator_files.h"
#include "protocol/token_text.h"

namespace tarsel::server {
namespace {

std::string MissingForServe(const std::string& dir) {
  std::string missing;
  if (!Exists(Join(dir, kRootCertFile))) AddName(&missing, kRootCertFile);
  for (const PairFiles& pair : kPairs) {
    if (!Exists(Join(dir, pair.cert))) AddName(&missing, pair.cert);
    if (!Exists(Join(dir, pair.key)) && !Exists(Join(dir, pair.keyUri))) {
      AddName(&missing, std::string(pair.key) + " (or " + pair.keyUri + ")");
    }
  }
  if (!Exists(Join(dir, kTokenFile))) AddName(&missing, kTokenFile);
  return missing;
}

// A pair's key: the PEM file, or the token key its URI file names, which
// is loaded later with the others. Null without a reason for the latter.
EvpPkeyPtr ReadKeyOrLocation(const std::string& dir, const PairFiles& pair,
                             std::string_view passPhrase, std::vector<Pkcs11KeyLocation>* locations,
                             std::string* reason) {
  const bool inFile = Exists(Join(dir, pair.key));
  if (inFile && Exists(Join(dir, pair.keyUri))) {
    *reason = "the data directory " + dir + " holds both " + pair.key + " and " + pair.keyUri +
              "; keep one";
    return nullptr;
  }
  if (inFile) return ReadPrivateKeyPem(Join(dir, pair.key), reason, passPhrase);
  const std::string path = Join(dir, pair.keyUri);
  std::string text;
  if (!ReadRegularFile(path, &text, reason)) return nullptr;
  Pkcs11KeyLocation location;
  if (!ParsePkcs11Uri(TokenFromFileText(text), &location, reason)) {
    *reason = path + ": " + *reason;
    return nullptr;
  }
  locations->push_back(std::move(location));
  return nullptr;
}

// The entries of an optional folder, hidden ones left out; false when the
// folder is there but cannot be listed, since its files could then not count.
bool ListFolder(const std::string& dir, std::vector<std::string>* paths, std::string* reason) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) {
    if (NothingAt(dir)) return true;
    *reason = "cannot read the folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.') paths->push_back(dir + "/" + entry->d_name);
  }
  const int failure = errno;
  ::closedir(listing);
  if (failure != 0) *reason = "cannot read the folder " + dir + ": " + std::strerror(failure);
  return failure == 0;
}

// Every certificate and CRL in one PEM file, or its one DER CRL or certificate.
bool AddFile(X509_STORE* store, const std::string& path, const std::string& bytes, bool* sawCrl,
             std::string* reason) {
  BioPtr in(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  STACK_OF(X509_INFO)* items =
      in ? PEM_X509_INFO_read_bio(in.get(), nullptr, nullptr, nullptr) : nullptr;
  if (items == nullptr || sk_X509_INFO_num(items) == 0) {
    sk_X509_INFO_pop_free(items, X509_INFO_free);
    DropOpenSslErrors();
    const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
    const long length = static_cast<long>(bytes.size());
    const unsigned char* next = der;
    if (X509CrlPtr crl(d2i_X509_CRL(nullptr, &next, length)); crl) {
      X509_STORE_add_crl(store, crl.get());
      *sawCrl = true;
      return true;
    }
    next = der;
    X509Ptr cert(d2i_X509(nullptr, &next, length));
    DropOpenSslErrors();
    if (!cert) {
      *reason = "neither certificate nor CRL: " + path;
      return false;
    }
    X509_STORE_add_cert(store, cert.get());
    return true;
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
  return true;
}

// Every entry of the folder counts: one that cannot be read, or is not a
// regular file, fails the load rather than leave a CRL out unseen.
bool AddFolder(X509_STORE* store, const std::string& dir, bool* sawCrl, std::string* reason) {
  std::vector<std::string> paths;
  if (!ListFolder(dir, &paths, reason)) return false;
  for (const std::string& path : paths) {
    std::string bytes;
    if (!ReadRegularFile(path, &bytes, reason) || !AddFile(store, path, bytes, sawCrl, reason)) {
      return false;
    }
  }
  return true;
}

bool ReadToken(const std::string& dir, std::string* token, std::string* reason) {
  const std::string path = Join(dir, kTokenFile);
  std::string text;
  if (!ReadRegularFile(path, &text, reason)) return false;
  *token = TokenFromFileText(text);
  if (token->empty()) *reason = path + " holds no token";
  return !token->empty();
}

// The part an operator changes while the server runs: the trust store from
// the root, trusted/ and crl/, and the token.
bool LoadReloadable(const std::string& dir, X509* root, ServerContext* context,
                    std::string* reason) {
  context->trustStore.reset(X509_STORE_new());
  if (!context->trustStore || X509_STORE_add_cert(context->trustStore.get(), root) != 1) {
    *reason = OpenSslErrorText("cannot build the trust store");
    return false;
  }
  bool sawCrl = false;
  if (!AddFolder(context->trustStore.get(), Join(dir, kTrustedDir), &sawCrl, reason) ||
      !AddFolder(context->trustStore.get(), Join(dir, kCrlDir), &sawCrl, reason)) {
    return false;
  }
  context->haveCrls = sawCrl;
  if (!UseStandardSm2Ids(context->trustStore.get())) {
    *reason = OpenSslErrorText("cannot build the trust store");
    return false;
  }
  return ReadToken(dir, &context->token, reason);
}

// Warned of, not refused: a start that fails over a mode would take a
// working server down over a key that is exposed already (a secret mounted
// 0644 by an orchestrator, a backup group's read access).
void WarnOfOpenSecrets(const std::string& dir, const std::vector<Pkcs11KeyLocation>& locations) {
  std::set<std::string> secrets = {Join(dir, kRootKeyFile), Join(dir, kTlsKeyFile),
                                   Join(dir, kTokenFile)};
  for (const PairFiles& pair : kPairs) secrets.insert(Join(dir, pair.key));
  for (const Pkcs11KeyLocation& location : locations) secrets.insert(location.pinFile);
  for (const std::string& path : secrets) WarnIfNotPrivate(path);
}

}  // namespace

bool LoadDataDirectory(const std::string& dir, FixedContext* fixed, std::string* reason,
                       std::string_view keyPassPhrase) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *reason = "no data directory " + dir + " (tarsel-server init " + dir + " makes one)";
    return false;
  }
  const std::string missing = MissingForServe(dir);
  if (!missing.empty()) {
    *reason = "the data directory " + dir + " is incomplete, it lacks " + missing;
    return false;
  }
  fixed->dataDir = dir;
  fixed->rootCertificate = ReadCertificatePem(Join(dir, kRootCertFile), reason);
  if (!fixed->rootCertificate) return false;
  std::vector<Pkcs11KeyLocation> locations;
  std::vector<KeyPair*> inToken;
  for (const PairFiles& pair : kPairs) {
    KeyPair& own = fixed->*pair.member;
    own.certificate = ReadCertificatePem(Join(dir, pair.cert), reason);
    if (!own.certificate) return false;
    const std::size_t before = locations.size();
    own.key = ReadKeyOrLocation(dir, pair, keyPassPhrase, &locations, reason);
    if (locations.size() > before) {
      inToken.push_back(&own);
    } else if (!own.key) {
      return false;
    }
  }
  WarnOfOpenSecrets(dir, locations);
  TokenKeys tokenKeys;
  if (!LoadTokenKeys(locations, &tokenKeys, reason)) return false;
  fixed->keyEngine = tokenKeys.engine;
  for (std::size_t i = 0; i < inToken.size(); ++i) inToken[i]->key = std::move(tokenKeys.keys[i]);
  for (const PairFiles& pair : kPairs) {
    const KeyPair& own = fixed->*pair.member;
    if (X509_check_private_key(own.certificate.get(), own.key.get()) != 1) {
      *reason = OpenSslErrorText(std::string("the key of ") + pair.cert + " does not belong to it");
      return false;
    }
  }
  fixed->keyType = KeyTypeOf(fixed->signing.key.get());
  // Here, before requests read them: chain checks use their SM2 identifiers.
  bool marked = true;
  for (const KeyPair* own : {&fixed->signing, &fixed->encryption, &fixed->timeStamping}) {
    marked = UseStandardSm2Id(own->certificate.get()) && marked;
  }
  if (!marked) {
    *reason = OpenSslErrorText("cannot mark the server's certificates");
    return false;
  }
  return true;
}

std::shared_ptr<const ServerContext> LoadServedContext(std::shared_ptr<const FixedContext> fixed,
                                                       std::string* reason) {
  auto context = std::make_shared<ServerContext>();
  if (!LoadReloadable(fixed->dataDir, fixed->rootCertificate.get(), context.get(), reason)) {
    return nullptr;
  }
  context->fixed = std::move(fixed);
  return context;
}

}  // namespace tarsel::server
