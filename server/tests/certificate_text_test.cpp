// Certificates as requests carry them: exactly one certificate, as base64 DER
// or PEM, or code 30 with OpenSSL's reason, whichever handler reads it.
#include "crypto/certificate_text.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <functional>
#include <string>
#include <utility>

#include "crypto/certificate_issuer.h"
#include "crypto/keys.h"
#include "crypto/pkcs_text.h"
#include "self_signed.h"

namespace tarsel::server {
namespace {

// Each call issues a new certificate with its key, so a test may alter the one it gets without
// touching another's.
SelfSignedPair SelfSignedRoot() {
  return SelfSigned("certificate text test", CertificatePurpose::kRootCa);
}

// The text is copied by length because BIO_get_mem_data gives a pointer into the BIO's own buffer,
// which has no terminating NUL and goes when `out` is freed at the return.
std::string Pem(X509* cert) {
  BioPtr out(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(out.get(), cert);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

TEST(CertificateTextTest, OneCertificateInEitherFormReadsAsItself) {
  const SelfSignedPair issued = SelfSignedRoot();
  const TextResult base64 = CertificateText(issued.cert.get());
  ASSERT_TRUE(base64.ok()) << base64.reason;
  // The middle text checks that white space around the base64 is let through; the PEM one carries
  // its own line breaks inside.
  for (const std::string& text :
       {base64.value, " \r\n" + base64.value + "\n", Pem(issued.cert.get())}) {
    CryptoResult<X509Ptr> read = ParseCertificateText(text);
    ASSERT_TRUE(read.ok()) << read.reason;
    EXPECT_EQ(X509_cmp(read.value.get(), issued.cert.get()), 0);
    CryptoResult<EVP_PKEY*> key = PublicKeyOf(read.value.get());
    ASSERT_TRUE(key.ok()) << key.reason;
    // EVP_PKEY_eq is compared with 1 because it answers a negative number, not 0, for keys of
    // different types, which a plain truth test would take as equal.
    EXPECT_EQ(EVP_PKEY_eq(key.value, issued.key.get()), 1);
  }
}

TEST(CertificateTextTest, AnythingButOneCertificateIsMalformed) {
  const SelfSignedPair issued = SelfSignedRoot();
  std::string der;
  // The raw DER is needed so that a case can add or drop one byte and encode again: the base64
  // stays well formed, and the refusal has to come from reading the certificate.
  ASSERT_TRUE(Base64Decode(CertificateText(issued.cert.get()).value, &der));
  // Each a name and a text.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"spaces", " \n"},
      {"not base64", "not a certificate!"},
      {"base64 of no certificate", Base64Encode("hello")},
      {"a byte after the certificate", Base64Encode(der + "x")},
      {"a cut certificate", Base64Encode(der.substr(0, der.size() - 1))},
      {"PEM of no certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
  };
  for (const auto& [name, text] : cases) {
    const CryptoResult<X509Ptr> read = ParseCertificateText(text);
    EXPECT_EQ(read.code, kRcCertMalformed) << name;
    EXPECT_FALSE(read.value) << name;
    // rfind from position 0 matches at the very start or not at all, so the reason must begin with
    // these words; what follows them is left open.
    EXPECT_EQ(read.reason.rfind("not base64 DER or PEM", 0), 0u) << name << ": " << read.reason;
  }
}

// Each ASN.1 element becomes allocations of its own, so a certificate of many
// small ones would hold far more than its bytes: refused before OpenSSL parses
// it, the elements of an extension's value, which OpenSSL parses too, counted.
TEST(CertificateTextTest, ACertificateOfTooManyElementsIsMalformed) {
  Asn1ObjectPtr object(OBJ_txt2obj("1.2.3", 1));
  // With no content, the value adds no elements of its own, which keeps the count at three for
  // each extension.
  OpenSslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> empty(ASN1_OCTET_STRING_new());
  // Three elements each: the extension, its object and its value.
  auto addExtensions = [&](X509* cert, int count) {
    for (int i = 0; i < count; ++i) {
      // Both the object and the value are copied into the extension, so one of each serves every
      // round. X509_add_ext copies the extension in turn, and -1 puts it after those already
      // there.
      OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free> extension(
          X509_EXTENSION_create_by_OBJ(nullptr, object.get(), 0, empty.get()));
      ASSERT_EQ(X509_add_ext(cert, extension.get(), -1), 1);
    }
  };
  // One element each.
  auto addNames = [](X509* cert, int count) {
    OpenSslPtr<GENERAL_NAMES, GENERAL_NAMES_free> names(sk_GENERAL_NAME_new_null());
    for (int i = 0; i < count; ++i) {
      GENERAL_NAME* name = GENERAL_NAME_new();
      ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
      ASSERT_TRUE(name != nullptr && dns != nullptr && ASN1_STRING_set(dns, "a", 1) == 1);
      // Ownership moves up step by step: the name takes `dns`, the push below gives the name to
      // `names`, and `names` frees them all at the end.
      GENERAL_NAME_set0_value(name, GEN_DNS, dns);
      ASSERT_GT(sk_GENERAL_NAME_push(names.get(), name), 0);
    }
    // Replacing means a second call does not add to the first: after 90000 and then 100000 names
    // the certificate holds 100000, not 190000.
    ASSERT_EQ(X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_REPLACE), 1);
  };
  const struct {
    const char* name;
    std::function<void(X509*, int)> add;
    // For extensions, 30000 make 90000 elements and leave room for the certificate's own. The next
    // 34000 come on top, 64000 in all or 192000 elements. For names, 90000 fit, while the 100000
    // that replace them use up the limit before the certificate's own elements are counted.
    int within;
    int beyond;
  } cases[] = {
      {"extensions", addExtensions, 30000, 34000},
      {"names in one extension", addNames, 90000, 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelfSignedPair issued = SelfSignedRoot();
    c.add(issued.cert.get(), c.within);
    EXPECT_TRUE(ParseCertificateText(CertificateText(issued.cert.get()).value).ok());
    c.add(issued.cert.get(), c.beyond);
    for (const std::string& text :
         {CertificateText(issued.cert.get()).value, Pem(issued.cert.get())}) {
      const CryptoResult<X509Ptr> read = ParseCertificateText(text);
      EXPECT_EQ(read.code, kRcCertMalformed);
      EXPECT_NE(read.reason.find("100000 ASN.1 elements"), std::string::npos) << read.reason;
    }
  }
}

}  // namespace
}  // namespace tarsel::server
