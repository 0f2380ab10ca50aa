/*
 * Converts certificates between text and OpenSSL's X509, and reads single items of a certificate
 * as text. Incoming text is trimmed, decoded to DER, held to an element bound and only then
 * parsed. Items are looked up by number or by object identifier, and both ways end in the same
 * helpers for extensions and name entries, so a missing item gives the same code whichever way it
 * was asked for.
 */
#include "crypto/certificate_text.h"

#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cctype>

#include "crypto/der_elements.h"
#include "crypto/pkcs_text.h"
#include "result_codes.h"
#include "tarsel/info_types.hpp"

namespace tarsel::server {
namespace {

// The result is a view into the caller's text and lives no longer than it. The casts matter
// because isspace is undefined for negative char values.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// The bytes belong to the BIO, so they are copied before it is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// Makes empty text the sign of absence: an attribute with an empty value and one that is not there
// both give kRcInfoAbsent.
TextResult Found(std::string text) {
  if (text.empty()) return Fail{kRcInfoAbsent, {}};
  return Ok(std::move(text));
}

// A negative index is what OpenSSL's searches return for "not found", so callers pass their search
// result straight in.
TextResult ExtensionAt(X509* cert, int index) {
  if (index < 0) return Fail{kRcInfoAbsent, {}};
  X509_EXTENSION* extension = X509_get_ext(cert, index);
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out) return Fail{kRcInternal, {}};
  // With flags 0 the printer fails on an extension it does not know or cannot parse. The raw bytes
  // are then printed, with dots for unprintable ones.
  if (X509V3_EXT_print(out.get(), extension, 0, 0) != 1) {
    ASN1_STRING_print(out.get(), X509_EXTENSION_get_data(extension));
  }
  std::string text = BioText(out.get());
  // Multi-line forms (CRL distribution points) become one line.
  std::string line;
  // "Full Name:\n  URI:x\n" becomes "Full Name:, URI:x": each line is trimmed, blank ones are
  // dropped and the others joined.
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    std::string_view piece = Trim(rest.substr(0, end));
    if (!piece.empty()) {
      if (!line.empty()) line += ", ";
      line += piece;
    }
    // Must come before the next line: npos + 1 wraps to 0, which would remove nothing and loop for
    // ever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return Found(line);
}

TextResult ExtensionText(X509* cert, int nid) {
  return ExtensionAt(cert, X509_get_ext_by_NID(cert, nid, -1));
}

TextResult NameEntryAt(const X509_NAME* name, int index) {
  if (index < 0) return Fail{kRcInfoAbsent, {}};
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  // Converts whatever string type the entry uses to UTF-8 in a buffer that OpenSSL allocates,
  // freed below once copied. A length of 0 is no error here; Found turns it into absence.
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return Fail{kRcInternal, {}};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return Found(std::move(text));
}

// The search from -1 starts at the first entry, so of two entries of one kind the first is
// returned.
TextResult NameEntry(const X509_NAME* name, int nid) {
  return NameEntryAt(name, X509_NAME_get_index_by_NID(name, nid, -1));
}

// Encodes the whole SubjectPublicKeyInfo, algorithm included, not the bare key bits. With der
// null, i2d allocates the buffer. A failure gives empty text, which CertificateInfo reports as
// absent.
std::string PublicKeyBase64(X509* cert) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (length <= 0) return {};
  std::string text = Base64Encode(std::string_view(reinterpret_cast<char*>(der), length));
  OPENSSL_free(der);
  return text;
}

// Joins the extensions in certificate order, in the form "A (critical): x; B: y". A certificate
// without extensions gives empty text.
std::string AllExtensions(X509* cert) {
  std::string text;
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    X509_EXTENSION* extension = X509_get_ext(cert, i);
    const ASN1_OBJECT* object = X509_EXTENSION_get_object(extension);
    // Empty for an extension that has no text.
    const std::string value = ExtensionAt(cert, i).value;
    if (!text.empty()) text += "; ";
    text += ObjectText(object, false);
    if (X509_EXTENSION_get_critical(extension)) text += " (critical)";
    text += ": " + value;
  }
  return text;
}

// Null when the text is not one certificate, or when it has more elements
// than the bound (`*tooManyElements`).
X509Ptr ReadCertificateText(std::string_view text, bool* tooManyElements) {
  text = Trim(text);
  if (text.empty()) return nullptr;
  // The standard base64 alphabet has no dash, so base64 text is not taken for PEM.
  const bool pem = text.substr(0, 5) == "-----";
  std::string der;
  if (pem) {
    // What PEM_read_bio_X509 reads, taken as bytes so that they are counted.
    BioPtr in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    // Blocks of other kinds before the certificate, such as a private key, are skipped. The buffer
    // is OpenSSL's to allocate and ours to free.
    unsigned char* data = nullptr;
    long length = 0;
    if (!in || PEM_bytes_read_bio(&data, &length, nullptr, PEM_STRING_X509, in.get(), nullptr,
                                  nullptr) != 1) {
      return nullptr;
    }
    der.assign(reinterpret_cast<char*>(data), static_cast<std::size_t>(length));
    OPENSSL_free(data);
  } else if (!Base64Decode(text, &der)) {
    return nullptr;
  }
  *tooManyElements = !WithinDerElementBound(der, SignedContent::kParsed);
  // Comes before d2i_X509, so DER over the bound is never built into a certificate.
  if (*tooManyElements) return nullptr;
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 moves the cursor past what it read. If 905 bytes were decoded and the certificate
  // takes 900, the cursor stops 5 short of the end and the text is refused.
  X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // Trailing bytes after base64 DER mean the text was not one certificate.
  if (cert && !pem && cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return nullptr;
  }
  return cert;
}

}  // namespace

CryptoResult<X509Ptr> ParseCertificateText(std::string_view text) {
  bool tooManyElements = false;
  X509Ptr cert = ReadCertificateText(text, &tooManyElements);
  // Tested before the null check, because a certificate over the bound comes back null too and
  // would get the wrong reason.
  if (tooManyElements) {
    return Fail{kRcCertMalformed, TooManyDerElements("the certificate")};
  }
  if (!cert) return Fail{kRcCertMalformed, OpenSslErrorText("not base64 DER or PEM")};
  return Ok(std::move(cert));
}

TextResult CertificateText(X509* cert) {
  std::string text = CertificateBase64(cert);
  if (text.empty()) return Fail{kRcInternal, OpenSslErrorText("cannot encode the certificate")};
  return Ok(std::move(text));
}

CryptoResult<EVP_PKEY*> PublicKeyOf(X509* cert) {
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr) return Fail{kRcCertMalformed, OpenSslErrorText("no readable public key")};
  return Ok(key);
}

// An item the certificate lacks gives kRcInfoAbsent; kRcInfoUnknownType is kept for numbers that
// have no case here.
TextResult CertificateInfo(X509* cert, int infoType) {
  const X509_NAME* subject = X509_get_subject_name(cert);
  const X509_NAME* issuer = X509_get_issuer_name(cert);
  switch (infoType) {
    case cert_info::kVersion:
      // The encoded version counts from 0, so a stored 2 is shown as "3".
      return Found(std::to_string(X509_get_version(cert) + 1));
    case cert_info::kSerial:
      return Found(IntegerHex(X509_get0_serialNumber(cert)));
    case cert_info::kSignatureAlgorithm:
      // An algorithm OpenSSL does not know reads "undefined" rather than absent.
      return Found(OBJ_nid2ln(X509_get_signature_nid(cert)));
    case cert_info::kIssuer:
      return Found(NameText(issuer));
    case cert_info::kNotBefore:
      return Found(TimeText(X509_get0_notBefore(cert)));
    case cert_info::kNotAfter:
      return Found(TimeText(X509_get0_notAfter(cert)));
    case cert_info::kSubject:
      return Found(NameText(subject));
    case cert_info::kPublicKey:
      return Found(PublicKeyBase64(cert));
    case cert_info::kExtensions:
      return Found(AllExtensions(cert));
    case cert_info::kSubjectCn:
      return NameEntry(subject, NID_commonName);
    case cert_info::kSubjectO:
      return NameEntry(subject, NID_organizationName);
    case cert_info::kSubjectOu:
      return NameEntry(subject, NID_organizationalUnitName);
    case cert_info::kSubjectEmail:
      return NameEntry(subject, NID_pkcs9_emailAddress);
    case cert_info::kSubjectC:
      return NameEntry(subject, NID_countryName);
    case cert_info::kSubjectSt:
      return NameEntry(subject, NID_stateOrProvinceName);
    case cert_info::kSubjectL:
      return NameEntry(subject, NID_localityName);
    case cert_info::kIssuerCn:
      return NameEntry(issuer, NID_commonName);
    case cert_info::kIssuerO:
      return NameEntry(issuer, NID_organizationName);
    case cert_info::kIssuerOu:
      return NameEntry(issuer, NID_organizationalUnitName);
    case cert_info::kKeyUsage:
      return ExtensionText(cert, NID_key_usage);
    case cert_info::kExtendedKeyUsage:
      return ExtensionText(cert, NID_ext_key_usage);
    case cert_info::kSubjectKeyId:
      return ExtensionText(cert, NID_subject_key_identifier);
    case cert_info::kAuthorityKeyId:
      return ExtensionText(cert, NID_authority_key_identifier);
    case cert_info::kCrlDistributionPoints:
      return ExtensionText(cert, NID_crl_distribution_points);
    case cert_info::kSubjectAltNames:
      return ExtensionText(cert, NID_subject_alt_name);
    default:
      return Fail{kRcInfoUnknownType, {}};
  }
}

// Extensions are searched first, and the subject's attributes only when no extension has the
// identifier.
TextResult CertificateInfoByOid(X509* cert, std::string_view oid) {
  // A string_view need not end in a null, which OBJ_txt2obj needs, hence the copy.
  const std::string dotted(Trim(oid));
  // The 1 admits dotted numbers only, so a name such as "CN" gives kRcBadOid.
  Asn1ObjectPtr object(dotted.empty() ? nullptr : OBJ_txt2obj(dotted.c_str(), 1));
  const int extension = object ? X509_get_ext_by_OBJ(cert, object.get(), -1) : -1;
  const X509_NAME* subject = X509_get_subject_name(cert);
  // The null test must stay first, since the last branch uses the object.
  TextResult item =
      !object ? Fail{kRcBadOid, {}}
      : extension >= 0
          ? ExtensionAt(cert, extension)
          : NameEntryAt(subject, X509_NAME_get_index_by_OBJ(subject, object.get(), -1));
  // Neither an unknown OID nor an absent item has more to say than its code.
  DropOpenSslErrors();
  return item;
}

}  // namespace tarsel::server
