#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "data_directory.h"
#include "data_directory_files.h"

namespace tarsel::server {
namespace {

// By the certificate file's stem: sign, encrypt, tsa or tls; null for
// another name.
const CertificateFiles* RenewableNamed(const std::string& name) {
  const std::string file = name + ".pem";
  if (file == kTlsFiles.cert) return &kTlsFiles;
  for (const PairFiles& pair : kPairs) {
    if (file == pair.cert) return &pair;
  }
  return nullptr;
}

TextResult SerialHex(X509* cert) {
  BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  char* hex = serial ? BN_bn2hex(serial.get()) : nullptr;
  if (hex == nullptr) return Fail(OpenSslErrorText("cannot read the certificate's serial"));
  std::string text = hex;
  OPENSSL_free(hex);
  return Ok(std::move(text));
}

// The names a TLS certificate is for beyond those init always gives, so
// that the renewed one is for the same hosts.
std::vector<std::string> ExtraTlsNames(X509* cert) {
  std::vector<std::string> names;
  auto* entries =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; i < sk_GENERAL_NAME_num(entries); ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(entries, i);
    std::string name;
    if (entry->type == GEN_DNS) {
      const ASN1_IA5STRING* dns = entry->d.dNSName;
      name.assign(reinterpret_cast<const char*>(dns->data), static_cast<std::size_t>(dns->length));
    } else if (entry->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* address = entry->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = {};
      const int family = address->length == 4 ? AF_INET : AF_INET6;
      if ((address->length == 4 || address->length == 16) &&
          ::inet_ntop(family, address->data, text, sizeof text) != nullptr) {
        name = text;
      }
    }
    if (!name.empty() && name != "localhost" && name != "127.0.0.1" && name != "::1") {
      names.push_back(name);
    }
  }
  GENERAL_NAMES_free(entries);
  return names;
}

// A temporary file beside the one it replaces, left over from a renew that
// stopped halfway, is not worth keeping.
Status ClearTemporary(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Ok();
  return Fail("cannot remove " + path + ": " + std::strerror(errno));
}

// A second name for the old file in retired/; the same name already there
// is the same certificate, kept by a renew that stopped after this step.
Status Retire(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0 || errno == EEXIST) return Ok();
  return Fail("cannot keep " + from + " as " + to + ": " + std::strerror(errno));
}

Status Replace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return Ok();
  return Fail("cannot rename " + from + " to " + to + ": " + std::strerror(errno));
}

}  // namespace

TextResult RenewCertificate(const std::string& dir, const RenewRequest& request) {
  const CertificateFiles* target = RenewableNamed(request.name);
  if (target == nullptr) return Fail("no certificate " + request.name + " to renew");
  if (request.validDays < 1) return Fail("a certificate is valid for one day at least");
  const bool inToken = target->keyUri != nullptr && Exists(Join(dir, target->keyUri));
  if (request.newKey && inToken) {
    return Fail(std::string("the key of ") + target->cert + " is in a PKCS#11 token (" +
                target->keyUri + "); renew makes no key there: make one with the token's tool " +
                "and name it in " + target->keyUri + ", or renew without --new-key");
  }
  Issued root;
  CryptoResult<X509Ptr> rootCert = ReadCertificatePem(Join(dir, kRootCertFile));
  if (!rootCert.ok()) return PassOn(std::move(rootCert));
  root.cert = std::move(rootCert.value);
  CryptoResult<EvpPkeyPtr> rootKey = ReadPrivateKeyPem(Join(dir, kRootKeyFile));
  if (!rootKey.ok()) return Fail(rootKey.reason + "; renew signs with the root CA's key");
  root.key = std::move(rootKey.value);

  const std::string certPath = Join(dir, target->cert);
  const std::string keyPath = Join(dir, target->key);
  CryptoResult<X509Ptr> old = ReadCertificatePem(certPath);
  if (!old.ok()) return PassOn(std::move(old));
  Issued renewed;
  // Without a new key the certificate is for the public key it has: a key in
  // a token, or in a file encrypted with a pass phrase, is never opened.
  renewed.key.reset(X509_get_pubkey(old.value.get()));
  if (!renewed.key) return Fail(OpenSslErrorText("cannot read the key of " + certPath));
  const KeyType keyType = KeyTypeOf(renewed.key.get());
  if (request.newKey) renewed.key.reset();
  const std::vector<std::string> hostNames = target->purpose == CertificatePurpose::kTlsServer
                                                 ? ExtraTlsNames(old.value.get())
                                                 : std::vector<std::string>{};
  if (Status issued = Issue(keyType, target->commonName, target->purpose, &root, &renewed,
                            hostNames, request.validDays);
      !issued.ok()) {
    return PassOn(std::move(issued));
  }
  TextResult serial = SerialHex(old.value.get());
  if (!serial.ok()) return serial;

  const std::string newCert = certPath + ".new";
  const std::string newKey = keyPath + ".new";
  for (const std::string& path : {newCert, newKey}) {
    if (Status cleared = ClearTemporary(path); !cleared.ok()) return PassOn(std::move(cleared));
  }
  Status written = WriteCertificatePem(newCert, renewed.cert.get());
  if (written.ok() && request.newKey) written = WritePrivateKeyPem(newKey, renewed.key.get());
  const std::string retiredDir = Join(dir, kRetiredDir);
  if (written.ok() && ::mkdir(retiredDir.c_str(), 0700) != 0 && errno != EEXIST) {
    written = Fail("cannot create " + retiredDir + ": " + std::strerror(errno));
  }
  // The old key's second name goes nowhere a link planted there points.
  struct stat retiredInfo {};
  if (written.ok() &&
      (::lstat(retiredDir.c_str(), &retiredInfo) != 0 || !S_ISDIR(retiredInfo.st_mode))) {
    written = Fail(retiredDir + " is not a folder; renew follows no link there");
  }
  const std::string retired = retiredDir + "/" + request.name + "-" + serial.value;
  if (written.ok()) written = Retire(certPath, retired + ".pem");
  if (written.ok() && request.newKey) written = Retire(keyPath, retired + ".key");
  // The key first: a reload between the two renames sees a pair that does
  // not fit and keeps the old set.
  if (written.ok() && request.newKey) written = Replace(newKey, keyPath);
  if (written.ok()) written = Replace(newCert, certPath);
  if (!written.ok()) {
    ::unlink(newCert.c_str());
    ::unlink(newKey.c_str());
    return PassOn(std::move(written));
  }
  return Ok(certPath);
}

}  // namespace tarsel::server
