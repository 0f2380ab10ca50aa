/*
 * Builds an X.509 v3 certificate from an IssueRequest and signs it with the issuer's key, or with
 * the subject's own key when no issuer is given. IssueCertificate fills in the fixed fields and
 * names, then adds extensions chosen by purpose, and signs last because the signature covers all
 * that came before. One flag carries success from step to step, so the first failure skips the
 * rest.
 */
#include "crypto/certificate_issuer.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "crypto/keys.h"
#include "crypto/random_serial.h"
#include "crypto/signature.h"

namespace tarsel::server {
namespace {

// The value is in OpenSSL's configuration syntax: commas part the entries and a leading
// "critical," marks the extension critical. X509_add_ext stores a copy, so the local extension is
// still freed here; -1 appends it.
bool AddExtension(X509* cert, X509V3_CTX* context, int nid, const char* value) {
  X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, context, nid, value));
  return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

// Length -1 reads the value up to its terminating null, and the last two arguments append a new
// name component. OpenSSL's size limits apply, so a common name of over 64 characters fails here.
bool AddName(X509_NAME* name, const char* field, const std::string& value) {
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                    0) == 1;
}

bool FillSubject(X509_NAME* name, const std::string& commonName) {
  return AddName(name, "C", "CN") && AddName(name, "ST", "Beijing") &&
         AddName(name, "L", "Haidian") && AddName(name, "O", "Tarsel Test PKI") &&
         AddName(name, "OU", "Reference Server") && AddName(name, "CN", commonName) &&
         AddName(name, "emailAddress", "pki@tarsel.invalid");
}

// Holds string literals, so nothing is freed. A null extendedKeyUsage means that the extension is
// left out.
struct PurposeExtensions {
  const char* basicConstraints;
  const char* keyUsage;
  const char* extendedKeyUsage;
};

PurposeExtensions ExtensionsFor(CertificatePurpose purpose, bool encryptsByKeyAgreement) {
  switch (purpose) {
    case CertificatePurpose::kRootCa:
      return {"critical,CA:TRUE", "critical,keyCertSign,cRLSign", nullptr};
    case CertificatePurpose::kEncryption:
      return {"critical,CA:FALSE",
              encryptsByKeyAgreement ? "critical,keyAgreement"
                                     : "critical,keyEncipherment,dataEncipherment",
              nullptr};
    case CertificatePurpose::kTlsServer:
      return {"critical,CA:FALSE", "critical,digitalSignature", "serverAuth"};
    // RFC 3161 wants this extended usage critical and alone; verifiers refuse a time-stamping
    // certificate otherwise.
    case CertificatePurpose::kTimeStamping:
      return {"critical,CA:FALSE", "critical,digitalSignature,nonRepudiation",
              "critical,timeStamping"};
    // Reached by kSigning, the one purpose without a case of its own.
    default:
      return {"critical,CA:FALSE", "critical,digitalSignature,nonRepudiation",
              "clientAuth,emailProtection"};
  }
}

// A failure when a name is not one entry.
TextResult SubjectAltNames(const IssueRequest& request) {
  if (request.purpose != CertificatePurpose::kTlsServer) {
    return Ok(std::string("DNS:localhost,IP:127.0.0.1,email:pki@tarsel.invalid"));
  }
  std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
  for (const std::string& name : request.hostNames) {
    // Without this check "a,DNS:b" would be read as two entries when the joined list is parsed.
    if (!IsTlsName(name)) return Fail("a TLS name may hold no comma or space: \"" + name + "\"");
    // Whether the name parses as an IP address decides its tag: "host" adds ",DNS:host", an
    // address literal adds ",IP:" and the literal.
    Asn1OctetStringPtr address(a2i_IPADDRESS(name.c_str()));
    DropOpenSslErrors();
    names += (address ? ",IP:" : ",DNS:") + name;
  }
  return Ok(std::move(names));
}

}  // namespace

bool IsTlsName(const std::string& name) {
  return !name.empty() && name.find_first_of(", \t\r\n") == std::string::npos;
}

// The keys and the issuer certificate stay the caller's. With issuerCert set, issuerKey must be
// its private key, since issuerKey then signs.
CryptoResult<X509Ptr> IssueCertificate(const IssueRequest& request) {
  X509Ptr cert(X509_new());
  Asn1IntegerPtr serial = NewRandomSerial();
  const bool selfSigned = request.issuerCert == nullptr;
  EVP_PKEY* signer = selfSigned ? request.subjectKey : request.issuerKey;
  // Version 2 is how v3 is encoded, and extensions need v3. The start lies 60 seconds back so that
  // a verifier whose clock is a little slow accepts the certificate at once; the end counts from
  // now, so one day gives 86460 seconds in all.
  bool ok =
      cert && X509_set_version(cert.get(), 2) == 1 && serial &&
      X509_set_serialNumber(cert.get(), serial.get()) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) != nullptr &&
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), request.validDays, 0, nullptr) != nullptr &&
      X509_set_pubkey(cert.get(), request.subjectKey) == 1 &&
      FillSubject(X509_get_subject_name(cert.get()), request.commonName);
  if (ok) {
    // A self-signed certificate copies its own subject, so this must follow FillSubject.
    ok = X509_set_issuer_name(cert.get(), selfSigned
                                              ? X509_get_subject_name(cert.get())
                                              : X509_get_subject_name(request.issuerCert)) == 1;
  }
  if (ok) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, selfSigned ? cert.get() : request.issuerCert, cert.get(), nullptr,
                   nullptr, 0);
    const bool plainEc = KeyTypeOf(request.subjectKey) == KeyType::kEc;
    const PurposeExtensions extensions = ExtensionsFor(request.purpose, plainEc);
    // The subject key identifier must come before the authority one: in a self-signed certificate
    // the issuer is this same certificate, and "keyid:always" fails when the issuer has no
    // identifier to copy.
    ok = AddExtension(cert.get(), &context, NID_basic_constraints, extensions.basicConstraints) &&
         AddExtension(cert.get(), &context, NID_key_usage, extensions.keyUsage) &&
         AddExtension(cert.get(), &context, NID_subject_key_identifier, "hash") &&
         AddExtension(cert.get(), &context, NID_authority_key_identifier, "keyid:always");
    if (ok && extensions.extendedKeyUsage != nullptr) {
      ok = AddExtension(cert.get(), &context, NID_ext_key_usage, extensions.extendedKeyUsage);
    }
    if (ok && request.purpose != CertificatePurpose::kRootCa) {
      TextResult names = SubjectAltNames(request);
      if (!names.ok()) return PassOn(std::move(names));
      ok = AddExtension(cert.get(), &context, NID_subject_alt_name, names.value.c_str());
    }
    // A TLS client would try to fetch the list from this address, which
    // nobody serves.
    if (ok && request.purpose != CertificatePurpose::kRootCa &&
        request.purpose != CertificatePurpose::kTlsServer) {
      ok = AddExtension(cert.get(), &context, NID_crl_distribution_points,
                        "URI:http://127.0.0.1/crl/root.crl");
    }
  }
  // Through a signing context, so that SM2 signs with the standard identifier.
  SigningContext signing;
  if (ok) {
    // The signer's key type picks the method here, while key usage above follows the subject's
    // key. X509_sign_ctx returns the signature's length, hence the test for more than 0.
    ok = StartSigningContext(signer, DefaultSignMethod(KeyTypeOf(signer)), true, &signing) &&
         X509_sign_ctx(cert.get(), signing.digest.get()) > 0;
  }
  if (!ok) return Fail(OpenSslErrorText("certificate issue failed"));
  return Ok(std::move(cert));
}

}  // namespace tarsel::server
