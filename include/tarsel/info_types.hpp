// The numbers that pick one item out of an object (the infoType of
// Client::GetCertInfo, GetP7SignDataInfo, GetXMLSignatureInfo and
// GetTimeStampInfo, and of their C functions) and one of the server's
// certificates (the certSelector of GetServerCertificate), each with the name
// that tarsel and the docs give it. The reference server reads the same
// constants, so the two cannot disagree on a number.
#ifndef TARSEL_INFO_TYPES_HPP
#define TARSEL_INFO_TYPES_HPP

#include <cstddef>
#include <string_view>

namespace tarsel {

struct NamedNumber {
  int number;
  std::string_view name;
};

// The name of `number` in `names`; empty for a number that is not there.
template <std::size_t N>
constexpr std::string_view NameOf(const NamedNumber (&names)[N], int number) {
  for (const NamedNumber& entry : names) {
    if (entry.number == number) return entry.name;
  }
  return {};
}

// Numbers rise and no name is given twice, so a table reads as a list.
template <std::size_t N>
constexpr bool WellOrdered(const NamedNumber (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0 && names[i].number <= names[i - 1].number) return false;
    for (std::size_t k = 0; k < i; ++k) {
      if (names[k].name == names[i].name) return false;
    }
  }
  return true;
}

// Each family below is one list of (constant, number, name): the enum and
// kNames are both read from it, so a number cannot lose its name.
#define TARSEL_ENUMERATOR(constant, number, name) constant = number,
#define TARSEL_NAMED_NUMBER(constant, number, name) {constant, name},
#define TARSEL_NAMED_NUMBERS(ITEMS)                                     \
  enum : int { ITEMS(TARSEL_ENUMERATOR) };                              \
  inline constexpr NamedNumber kNames[] = {ITEMS(TARSEL_NAMED_NUMBER)}; \
  static_assert(WellOrdered(kNames));

namespace cert_selector {
#define TARSEL_CERT_SELECTOR_ITEMS(ITEM) \
  ITEM(kSign, 1, "sign")                 \
  ITEM(kEncrypt, 2, "encrypt")           \
  ITEM(kTsa, 3, "tsa")                   \
  ITEM(kRoot, 4, "root")
TARSEL_NAMED_NUMBERS(TARSEL_CERT_SELECTOR_ITEMS)
#undef TARSEL_CERT_SELECTOR_ITEMS
}  // namespace cert_selector

namespace cert_info {
#define TARSEL_CERT_INFO_ITEMS(ITEM)                          \
  ITEM(kVersion, 1, "version")                                \
  ITEM(kSerial, 2, "serial")                                  \
  ITEM(kSignatureAlgorithm, 3, "signature-algorithm")         \
  ITEM(kIssuer, 4, "issuer")                                  \
  ITEM(kNotBefore, 5, "not-before")                           \
  ITEM(kNotAfter, 6, "not-after")                             \
  ITEM(kSubject, 7, "subject")                                \
  ITEM(kPublicKey, 8, "public-key")                           \
  ITEM(kExtensions, 9, "extensions")                          \
  ITEM(kSubjectCn, 21, "subject-cn")                          \
  ITEM(kSubjectO, 22, "subject-o")                            \
  ITEM(kSubjectOu, 23, "subject-ou")                          \
  ITEM(kSubjectEmail, 24, "subject-email")                    \
  ITEM(kSubjectC, 25, "subject-c")                            \
  ITEM(kSubjectSt, 26, "subject-st")                          \
  ITEM(kSubjectL, 27, "subject-l")                            \
  ITEM(kIssuerCn, 31, "issuer-cn")                            \
  ITEM(kIssuerO, 32, "issuer-o")                              \
  ITEM(kIssuerOu, 33, "issuer-ou")                            \
  ITEM(kKeyUsage, 41, "key-usage")                            \
  ITEM(kExtendedKeyUsage, 42, "extended-key-usage")           \
  ITEM(kSubjectKeyId, 43, "subject-key-id")                   \
  ITEM(kAuthorityKeyId, 44, "authority-key-id")               \
  ITEM(kCrlDistributionPoints, 45, "crl-distribution-points") \
  ITEM(kSubjectAltNames, 46, "subject-alt-names")
TARSEL_NAMED_NUMBERS(TARSEL_CERT_INFO_ITEMS)
#undef TARSEL_CERT_INFO_ITEMS
}  // namespace cert_info

namespace p7_info {
#define TARSEL_P7_INFO_ITEMS(ITEM)              \
  ITEM(kContent, 1, "content")                  \
  ITEM(kSignerCert, 2, "signer-cert")           \
  ITEM(kSignature, 3, "signature")              \
  ITEM(kSigningTime, 4, "signing-time")         \
  ITEM(kDigestAlgorithm, 5, "digest-algorithm") \
  ITEM(kSignerSubject, 6, "signer-subject")
TARSEL_NAMED_NUMBERS(TARSEL_P7_INFO_ITEMS)
#undef TARSEL_P7_INFO_ITEMS
}  // namespace p7_info

// The wire carries the low 16 bits of these.
namespace xml_info {
#define TARSEL_XML_INFO_ITEMS(ITEM)             \
  ITEM(kDocument, 1, "document")                \
  ITEM(kDigest, 2, "digest")                    \
  ITEM(kSignature, 3, "signature")              \
  ITEM(kSignerCert, 4, "signer-cert")           \
  ITEM(kSignatureMethod, 5, "signature-method") \
  ITEM(kDigestMethod, 6, "digest-method")       \
  ITEM(kSignerSubject, 7, "signer-subject")
TARSEL_NAMED_NUMBERS(TARSEL_XML_INFO_ITEMS)
#undef TARSEL_XML_INFO_ITEMS
}  // namespace xml_info

namespace time_stamp_info {
#define TARSEL_TIME_STAMP_INFO_ITEMS(ITEM)  \
  ITEM(kTime, 1, "time")                    \
  ITEM(kTsaName, 2, "tsa-name")             \
  ITEM(kSerial, 3, "serial")                \
  ITEM(kHashAlgorithm, 4, "hash-algorithm") \
  ITEM(kImprint, 5, "imprint")              \
  ITEM(kPolicy, 6, "policy")                \
  ITEM(kNonce, 7, "nonce")                  \
  ITEM(kTsaCert, 8, "tsa-cert")             \
  ITEM(kAccuracy, 9, "accuracy")
TARSEL_NAMED_NUMBERS(TARSEL_TIME_STAMP_INFO_ITEMS)
#undef TARSEL_TIME_STAMP_INFO_ITEMS
}  // namespace time_stamp_info

#undef TARSEL_NAMED_NUMBERS
#undef TARSEL_NAMED_NUMBER
#undef TARSEL_ENUMERATOR

}  // namespace tarsel

#endif
