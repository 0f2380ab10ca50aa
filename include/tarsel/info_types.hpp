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

namespace cert_selector {
enum : int { kSign = 1, kEncrypt = 2, kTsa = 3, kRoot = 4 };
inline constexpr NamedNumber kNames[] = {
    {kSign, "sign"}, {kEncrypt, "encrypt"}, {kTsa, "tsa"}, {kRoot, "root"}};
static_assert(WellOrdered(kNames));
}  // namespace cert_selector

namespace cert_info {
enum : int {
  kVersion = 1,
  kSerial = 2,
  kSignatureAlgorithm = 3,
  kIssuer = 4,
  kNotBefore = 5,
  kNotAfter = 6,
  kSubject = 7,
  kPublicKey = 8,
  kExtensions = 9,
  kSubjectCn = 21,
  kSubjectO = 22,
  kSubjectOu = 23,
  kSubjectEmail = 24,
  kSubjectC = 25,
  kSubjectSt = 26,
  kSubjectL = 27,
  kIssuerCn = 31,
  kIssuerO = 32,
  kIssuerOu = 33,
  kKeyUsage = 41,
  kExtendedKeyUsage = 42,
  kSubjectKeyId = 43,
  kAuthorityKeyId = 44,
  kCrlDistributionPoints = 45,
  kSubjectAltNames = 46,
};
inline constexpr NamedNumber kNames[] = {
    {kVersion, "version"},
    {kSerial, "serial"},
    {kSignatureAlgorithm, "signature-algorithm"},
    {kIssuer, "issuer"},
    {kNotBefore, "not-before"},
    {kNotAfter, "not-after"},
    {kSubject, "subject"},
    {kPublicKey, "public-key"},
    {kExtensions, "extensions"},
    {kSubjectCn, "subject-cn"},
    {kSubjectO, "subject-o"},
    {kSubjectOu, "subject-ou"},
    {kSubjectEmail, "subject-email"},
    {kSubjectC, "subject-c"},
    {kSubjectSt, "subject-st"},
    {kSubjectL, "subject-l"},
    {kIssuerCn, "issuer-cn"},
    {kIssuerO, "issuer-o"},
    {kIssuerOu, "issuer-ou"},
    {kKeyUsage, "key-usage"},
    {kExtendedKeyUsage, "extended-key-usage"},
    {kSubjectKeyId, "subject-key-id"},
    {kAuthorityKeyId, "authority-key-id"},
    {kCrlDistributionPoints, "crl-distribution-points"},
    {kSubjectAltNames, "subject-alt-names"},
};
static_assert(WellOrdered(kNames));
}  // namespace cert_info

namespace p7_info {
enum : int {
  kContent = 1,
  kSignerCert = 2,
  kSignature = 3,
  kSigningTime = 4,
  kDigestAlgorithm = 5,
  kSignerSubject = 6,
};
inline constexpr NamedNumber kNames[] = {
    {kContent, "content"},
    {kSignerCert, "signer-cert"},
    {kSignature, "signature"},
    {kSigningTime, "signing-time"},
    {kDigestAlgorithm, "digest-algorithm"},
    {kSignerSubject, "signer-subject"},
};
static_assert(WellOrdered(kNames));
}  // namespace p7_info

// The wire carries the low 16 bits of these.
namespace xml_info {
enum : int {
  kDocument = 1,
  kDigest = 2,
  kSignature = 3,
  kSignerCert = 4,
  kSignatureMethod = 5,
  kDigestMethod = 6,
  kSignerSubject = 7,
};
inline constexpr NamedNumber kNames[] = {
    {kDocument, "document"},
    {kDigest, "digest"},
    {kSignature, "signature"},
    {kSignerCert, "signer-cert"},
    {kSignatureMethod, "signature-method"},
    {kDigestMethod, "digest-method"},
    {kSignerSubject, "signer-subject"},
};
static_assert(WellOrdered(kNames));
}  // namespace xml_info

namespace time_stamp_info {
enum : int {
  kTime = 1,
  kTsaName = 2,
  kSerial = 3,
  kHashAlgorithm = 4,
  kImprint = 5,
  kPolicy = 6,
  kNonce = 7,
  kTsaCert = 8,
  kAccuracy = 9,
};
inline constexpr NamedNumber kNames[] = {
    {kTime, "time"},         {kTsaName, "tsa-name"},
    {kSerial, "serial"},     {kHashAlgorithm, "hash-algorithm"},
    {kImprint, "imprint"},   {kPolicy, "policy"},
    {kNonce, "nonce"},       {kTsaCert, "tsa-cert"},
    {kAccuracy, "accuracy"},
};
static_assert(WellOrdered(kNames));
}  // namespace time_stamp_info

}  // namespace tarsel

#endif
