/*
 * Builds test certificates and revocation lists with OpenSSL, starting from the root CA
 * certificate and key read from a data directory. A certificate gets a fresh subject key, then its
 * issuer name and its signing key are chosen separately, so the two can be made to disagree. For a
 * forged root, the root itself is swapped for a copy over another key before signing and is
 * written out after the certificate. Nothing is kept between calls, and the OpenSSL steps whose
 * results are checked report failure as an empty string or false.
 */
#include "test_certificates.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace tarsel::testing {
namespace {

// Free must return void, which is why BIO uses BIO_free_all: BIO_free returns an int and would not
// match.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Crl = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

Cert ReadCert(const std::string& path) {
  Bio in(BIO_new_file(path.c_str(), "r"));
  return Cert(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Null when the file cannot be opened or parsed. With no passphrase callback, OpenSSL would prompt
// on the terminal for an encrypted key.
Key ReadKey(const std::string& path) {
  Bio in(BIO_new_file(path.c_str(), "r"));
  return Key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key NewKey() {
  return Key(EVP_EC_gen("P-256"));
}

// A new key of the root's kind, so that only the key tells a forgery apart.
Key NewKeyLike(EVP_PKEY* rootKey) {
  // Any root that is not RSA gets a P-256 key, whatever its own curve.
  return EVP_PKEY_get_base_id(rootKey) == EVP_PKEY_RSA ? Key(EVP_RSA_gen(2048)) : NewKey();
}

// The root's own fields and extensions over `key`, signed by it.
Cert ForgeRoot(X509* root, EVP_PKEY* key) {
  Cert forged(X509_new());
  // The setters copy or take their own reference, so the result stays valid once the caller drops
  // the real root.
  if (!forged || X509_set_version(forged.get(), X509_get_version(root)) != 1 ||
      X509_set_serialNumber(forged.get(), X509_get_serialNumber(root)) != 1 ||
      X509_set_subject_name(forged.get(), X509_get_subject_name(root)) != 1 ||
      X509_set_issuer_name(forged.get(), X509_get_issuer_name(root)) != 1 ||
      X509_set1_notBefore(forged.get(), X509_get0_notBefore(root)) != 1 ||
      X509_set1_notAfter(forged.get(), X509_get0_notAfter(root)) != 1 ||
      X509_set_pubkey(forged.get(), key) != 1) {
    return nullptr;
  }
  // A copied key identifier still describes the real root's key, so matching by name or identifier
  // succeeds and only the signature gives the forgery away.
  for (int i = 0; i < X509_get_ext_count(root); ++i) {
    if (X509_add_ext(forged.get(), X509_get_ext(root, i), -1) != 1) return nullptr;
  }
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's size, hence the test for zero or less.
  if (X509_sign(forged.get(), key, EVP_sha256()) <= 0) return nullptr;
  return forged;
}

template <typename Write>
std::string PemOf(Write write) {
  Bio out(BIO_new(BIO_s_mem()));
  if (!out || !write(out.get())) return {};
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the string must copy it before `out` is freed.
  const long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

std::string IssueCertificate(const std::string& dataDir, const IssueOptions& options,
                             std::string* keyPem) {
  Cert root = ReadCert(dataDir + "/root-ca.pem");
  Key rootKey = ReadKey(dataDir + "/root-ca.key");
  Key subjectKey = NewKey();
  Cert cert(X509_new());
  if (!root || !rootKey || !subjectKey || !cert) return {};

  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), options.serial);
  // Days become seconds from now: the default -1 gives -86400, a day ago. A negative notAfterDays
  // makes an expired certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), options.notBeforeDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), options.notAfterDays * 86400);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(options.commonName.c_str()), -1,
                             -1, 0);
  X509_set_pubkey(cert.get(), subjectKey.get());
  if (!options.subjectAltName.empty()) {
    X509_EXTENSION* names =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, options.subjectAltName.c_str());
    // X509_add_ext stores a copy, so `names` is freed on both paths; freeing null does nothing.
    const bool added = names != nullptr && X509_add_ext(cert.get(), names, -1) == 1;
    X509_EXTENSION_free(names);
    if (!added) return {};
  }

  // Declared out here because `signer` only borrows the key, which must live until X509_sign
  // below.
  Key forger;
  EVP_PKEY* signer = rootKey.get();
  if (options.selfSigned) {
    X509_set_issuer_name(cert.get(), subject);
    signer = subjectKey.get();
  } else {
    Cert named = options.issuerNameFrom.empty() ? nullptr : ReadCert(options.issuerNameFrom);
    // An unreadable issuer file fails the call instead of quietly falling back to the root's name.
    if (!options.issuerNameFrom.empty() && !named) return {};
    X509_set_issuer_name(cert.get(), X509_get_subject_name(named ? named.get() : root.get()));
    if (options.forged || options.fromForgedRoot) {
      forger = NewKeyLike(rootKey.get());
      signer = forger.get();
    }
    // The issuer name set above still fits, since the copy keeps the root's subject.
    if (options.fromForgedRoot && (!forger || !(root = ForgeRoot(root.get(), forger.get())))) {
      return {};
    }
  }
  if (signer == nullptr || X509_sign(cert.get(), signer, EVP_sha256()) <= 0) return {};

  if (keyPem != nullptr) {
    *keyPem = PemOf([&](BIO* out) {
      return PEM_write_bio_PrivateKey(out, subjectKey.get(), nullptr, nullptr, 0, nullptr,
                                      nullptr) == 1;
    });
  }
  return PemOf([&](BIO* out) {
    // The subject's certificate goes first; by now `root` holds the forged copy.
    return PEM_write_bio_X509(out, cert.get()) == 1 &&
           (!options.fromForgedRoot || PEM_write_bio_X509(out, root.get()) == 1);
  });
}

bool WriteCrl(const std::string& dataDir, const std::string& path, long revokedSerial) {
  Cert root = ReadCert(dataDir + "/root-ca.pem");
  Key rootKey = ReadKey(dataDir + "/root-ca.key");
  Crl crl(X509_CRL_new());
  if (!root || !rootKey || !crl) return false;
  // Version numbers are zero-based: 1 means a v2 list.
  X509_CRL_set_version(crl.get(), 1);
  X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(root.get()));
  // Dated an hour back, so the list is already in force when it is read.
  std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>> now(
      X509_gmtime_adj(nullptr, -3600));
  std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>> next(
      X509_gmtime_adj(nullptr, 30 * 86400));
  X509_CRL_set1_lastUpdate(crl.get(), now.get());
  X509_CRL_set1_nextUpdate(crl.get(), next.get());
  X509_REVOKED* revoked = X509_REVOKED_new();
  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  ASN1_INTEGER_set(serial, revokedSerial);
  X509_REVOKED_set_serialNumber(revoked, serial);
  ASN1_INTEGER_free(serial);
  X509_REVOKED_set_revocationDate(revoked, now.get());
  // The list takes ownership of `revoked`, so it is not freed here, unlike `serial`, which was
  // copied.
  X509_CRL_add0_revoked(crl.get(), revoked);
  X509_CRL_sort(crl.get());
  if (X509_CRL_sign(crl.get(), rootKey.get(), EVP_sha256()) <= 0) return false;
  Bio out(BIO_new_file(path.c_str(), "w"));
  return out && PEM_write_bio_X509_CRL(out.get(), crl.get()) == 1;
}

}  // namespace tarsel::testing
