#include "data_directory.h"

#include <dirent.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "application_list.h"
#include "crypto/sm2_identifier.h"
#include "data_directory_files.h"
#include "operator_files.h"
#include "token/token_text.h"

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
  // With an applications file, only when the file names it (its load says so).
  if (!Exists(Join(dir, kTokenFile)) && !Exists(Join(dir, kApplicationsFile))) {
    AddName(&missing, kTokenFile);
  }
  return missing;
}

// A pair's key: the PEM file, or the token key its URI file names, which
// is loaded later with the others; null, its location added, for the latter.
CryptoResult<EvpPkeyPtr> ReadKeyOrLocation(const std::string& dir, const PairFiles& pair,
                                           std::string_view passPhrase,
                                           std::vector<Pkcs11KeyLocation>* locations) {
  const bool inFile = Exists(Join(dir, pair.key));
  if (inFile && Exists(Join(dir, pair.keyUri))) {
    return Fail("the data directory " + dir + " holds both " + pair.key + " and " + pair.keyUri +
                "; keep one");
  }
  if (inFile) return ReadPrivateKeyPem(Join(dir, pair.key), passPhrase);
  const std::string path = Join(dir, pair.keyUri);
  TextResult text = ReadRegularFile(path);
  if (!text.ok()) return PassOn(std::move(text));
  CryptoResult<Pkcs11KeyLocation> location = ParsePkcs11Uri(TokenFromFileText(text.value));
  if (!location.ok()) return Fail(location.code, path + ": " + location.reason);
  locations->push_back(std::move(location.value));
  return Ok(EvpPkeyPtr());
}

// The entries of an optional folder, hidden ones left out; a failure when
// the folder is there but cannot be listed, since its files could then not
// count.
CryptoResult<std::vector<std::string>> ListFolder(const std::string& dir) {
  std::vector<std::string> paths;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) {
    if (NothingAt(dir)) return Ok(std::move(paths));
    return Fail("cannot read the folder " + dir + ": " + std::strerror(errno));
  }
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.') paths.push_back(dir + "/" + entry->d_name);
  }
  const int failure = errno;
  ::closedir(listing);
  if (failure != 0) return Fail("cannot read the folder " + dir + ": " + std::strerror(failure));
  return Ok(std::move(paths));
}

// Every certificate and CRL in one PEM file, or its one DER CRL or
// certificate; true when a CRL was among them.
CryptoResult<bool> AddFile(X509_STORE* store, const std::string& path, const std::string& bytes) {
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
      return Ok(true);
    }
    next = der;
    X509Ptr cert(d2i_X509(nullptr, &next, length));
    DropOpenSslErrors();
    if (!cert) return Fail("neither certificate nor CRL: " + path);
    X509_STORE_add_cert(store, cert.get());
    return Ok(false);
  }
  bool sawCrl = false;
  for (int i = 0; i < sk_X509_INFO_num(items); ++i) {
    X509_INFO* item = sk_X509_INFO_value(items, i);
    if (item->x509 != nullptr) X509_STORE_add_cert(store, item->x509);
    if (item->crl != nullptr) {
      X509_STORE_add_crl(store, item->crl);
      sawCrl = true;
    }
  }
  sk_X509_INFO_pop_free(items, X509_INFO_free);
  return Ok(sawCrl);
}

// Every entry of the folder counts: one that cannot be read, or is not a
// regular file, fails the load rather than leave a CRL out unseen. True when
// a CRL was among them.
CryptoResult<bool> AddFolder(X509_STORE* store, const std::string& dir) {
  CryptoResult<std::vector<std::string>> paths = ListFolder(dir);
  if (!paths.ok()) return PassOn(std::move(paths));
  bool sawCrl = false;
  for (const std::string& path : paths.value) {
    TextResult bytes = ReadRegularFile(path);
    if (!bytes.ok()) return PassOn(std::move(bytes));
    CryptoResult<bool> added = AddFile(store, path, bytes.value);
    if (!added.ok()) return added;
    sawCrl = sawCrl || added.value;
  }
  return Ok(sawCrl);
}

TextResult ReadToken(const std::string& dir) {
  const std::string path = Join(dir, kTokenFile);
  TextResult text = ReadRegularFile(path);
  if (!text.ok()) return text;
  std::string token = TokenFromFileText(text.value);
  if (token.empty()) return Fail(path + " holds no token");
  return Ok(std::move(token));
}

// The applications file, or app-token alone in a directory made before it.
CryptoResult<ServedApplications> LoadApplications(const std::string& dir, RateBuckets& buckets) {
  CryptoResult<ApplicationList> list = ReadApplicationList(dir);
  if (!list.ok()) return PassOn(std::move(list));
  std::string fileToken;
  for (const Application& application : list.value) {
    for (const ApplicationToken& token : application.tokens) {
      if (!token.inTokenFile || !fileToken.empty()) continue;
      if (!Exists(Join(dir, kTokenFile))) {
        return Fail("the data directory " + dir + " is incomplete, it lacks " + kTokenFile +
                    ", the token of the application " + application.name);
      }
      TextResult read = ReadToken(dir);
      if (!read.ok()) return PassOn(std::move(read));
      fileToken = std::move(read.value);
    }
  }
  return ServeApplications(list.value, fileToken, buckets);
}

// The part an operator changes while the server runs: the trust store from
// the root, trusted/ and crl/, and the applications.
Status LoadReloadable(const FixedContext& fixed, ServerContext* context) {
  const std::string& dir = fixed.dataDir;
  X509* root = fixed.rootCertificate.get();
  context->trustStore.reset(X509_STORE_new());
  if (!context->trustStore || X509_STORE_add_cert(context->trustStore.get(), root) != 1) {
    return Fail(OpenSslErrorText("cannot build the trust store"));
  }
  bool sawCrl = false;
  for (const char* folder : {kTrustedDir, kCrlDir}) {
    CryptoResult<bool> added = AddFolder(context->trustStore.get(), Join(dir, folder));
    if (!added.ok()) return PassOn(std::move(added));
    sawCrl = sawCrl || added.value;
  }
  context->haveCrls = sawCrl;
  if (!UseStandardSm2Ids(context->trustStore.get())) {
    return Fail(OpenSslErrorText("cannot build the trust store"));
  }
  CryptoResult<ServedApplications> applications = LoadApplications(dir, *fixed.rateBuckets);
  if (!applications.ok()) return PassOn(std::move(applications));
  context->applications = std::move(applications.value);
  return Ok();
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

EvpPkeyPtr SharedKey(EVP_PKEY* key) {
  if (key == nullptr || EVP_PKEY_up_ref(key) != 1) return EvpPkeyPtr();
  return EvpPkeyPtr(key);
}

// The certificates renew retired from the pair whose certificate is
// `certFile` (NAME.pem), as retired/NAME-SERIAL.pem.
CryptoResult<std::vector<X509Ptr>> ReadRetired(const std::string& dir, const char* certFile) {
  CryptoResult<std::vector<std::string>> paths = ListFolder(Join(dir, kRetiredDir));
  if (!paths.ok()) return PassOn(std::move(paths));
  const std::string stem = std::string(certFile).substr(0, std::strlen(certFile) - 4);
  const std::string prefix = "/" + stem + "-";
  std::vector<X509Ptr> certs;
  for (const std::string& path : paths.value) {
    const std::size_t slash = path.rfind('/');
    if (path.compare(slash, prefix.size(), prefix) != 0 || path.size() < 4 ||
        path.compare(path.size() - 4, 4, ".pem") != 0) {
      continue;
    }
    CryptoResult<X509Ptr> cert = ReadCertificatePem(path);
    if (!cert.ok()) return PassOn(std::move(cert));
    certs.push_back(std::move(cert.value));
  }
  return Ok(std::move(certs));
}

}  // namespace

Status LoadDataDirectory(const std::string& dir, FixedContext* fixed,
                         std::string_view keyPassPhrase, const FixedContext* running,
                         LoadStage* failedAt) {
  if (failedAt != nullptr) *failedAt = LoadStage::kFiles;
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return Fail("no data directory " + dir + " (tarsel-server init " + dir + " makes one)");
  }
  const std::string missing = MissingForServe(dir);
  if (!missing.empty()) {
    return Fail("the data directory " + dir + " is incomplete, it lacks " + missing);
  }
  fixed->dataDir = dir;
  CryptoResult<X509Ptr> root = ReadCertificatePem(Join(dir, kRootCertFile));
  if (!root.ok()) return PassOn(std::move(root));
  fixed->rootCertificate = std::move(root.value);
  std::vector<Pkcs11KeyLocation> locations;
  std::vector<KeyPair*> inToken;
  for (const PairFiles& pair : kPairs) {
    KeyPair& own = fixed->*pair.member;
    CryptoResult<X509Ptr> cert = ReadCertificatePem(Join(dir, pair.cert));
    if (!cert.ok()) return PassOn(std::move(cert));
    own.certificate = std::move(cert.value);
    CryptoResult<EvpPkeyPtr> key = ReadKeyOrLocation(dir, pair, keyPassPhrase, &locations);
    if (!key.ok()) return PassOn(std::move(key));
    own.key = std::move(key.value);
    if (!own.key && running != nullptr) own.key = SharedKey((running->*pair.member).key.get());
    if (!own.key) inToken.push_back(&own);
  }
  if (running == nullptr) {
    WarnOfOpenSecrets(dir, locations);
    CryptoResult<TokenKeys> tokenKeys = LoadTokenKeys(locations);
    if (!tokenKeys.ok()) {
      if (failedAt != nullptr) *failedAt = LoadStage::kToken;
      return PassOn(std::move(tokenKeys));
    }
    for (std::size_t i = 0; i < inToken.size(); ++i) {
      inToken[i]->key = std::move(tokenKeys.value.keys[i]);
    }
  }
  CryptoResult<std::vector<X509Ptr>> retired = ReadRetired(dir, kTimeStampingCertFile);
  if (!retired.ok()) return PassOn(std::move(retired));
  fixed->retiredTimeStamping = std::move(retired.value);
  // Read for its expiry alone: the TLS context's own load, which follows,
  // names what is wrong with the file.
  if (!fixed->tlsCertFile.empty()) {
    CryptoResult<X509Ptr> tls = ReadCertificatePem(fixed->tlsCertFile);
    if (tls.ok()) fixed->tlsCertificate = std::move(tls.value);
    DropOpenSslErrors();
  }
  for (const PairFiles& pair : kPairs) {
    const KeyPair& own = fixed->*pair.member;
    if (X509_check_private_key(own.certificate.get(), own.key.get()) != 1) {
      return Fail(
          OpenSslErrorText(std::string("the key of ") + pair.cert + " does not belong to it"));
    }
  }
  fixed->keyType = KeyTypeOf(fixed->signing.key.get());
  // Here, before requests read them: chain checks use their SM2 identifiers.
  bool marked = true;
  for (const KeyPair* own : {&fixed->signing, &fixed->encryption, &fixed->timeStamping}) {
    marked = UseStandardSm2Id(own->certificate.get()) && marked;
  }
  if (!marked) return Fail(OpenSslErrorText("cannot mark the server's certificates"));
  return Ok();
}

CryptoResult<std::shared_ptr<const ServerContext>> LoadServedContext(
    std::shared_ptr<const FixedContext> fixed) {
  auto context = std::make_shared<ServerContext>();
  if (Status loaded = LoadReloadable(*fixed, context.get()); !loaded.ok()) {
    return PassOn(std::move(loaded));
  }
  context->fixed = std::move(fixed);
  return Ok(std::shared_ptr<const ServerContext>(std::move(context)));
}

CryptoResult<std::shared_ptr<const ServerContext>> ReloadServedContext(
    const ServerContext& running, std::string_view keyPassPhrase) {
  const FixedContext& old = *running.fixed;
  auto fixed = std::make_shared<FixedContext>();
  fixed->textEncoding = old.textEncoding;
  fixed->timeStampPolicyOid = old.timeStampPolicyOid;
  fixed->maxXmlBytes = old.maxXmlBytes;
  fixed->tlsCertFile = old.tlsCertFile;
  fixed->rateBuckets = old.rateBuckets;
  if (Status loaded = LoadDataDirectory(old.dataDir, fixed.get(), keyPassPhrase, &old);
      !loaded.ok()) {
    return PassOn(std::move(loaded));
  }
  if (fixed->keyType != old.keyType) {
    return Fail("the signing key is now " + std::string(KeyTypeName(fixed->keyType)) + ", not " +
                KeyTypeName(old.keyType) + "; another key type needs a restart");
  }
  return LoadServedContext(std::move(fixed));
}

}  // namespace tarsel::server
