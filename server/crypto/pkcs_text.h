// Text forms shared by the PKCS#7, XML-signature and time-stamp answers.
#ifndef TARSEL_SERVER_CRYPTO_PKCS_TEXT_H
#define TARSEL_SERVER_CRYPTO_PKCS_TEXT_H

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

namespace tarsel::server {

std::string Base64Encode(std::string_view bytes);
// Accepts line breaks and other white space between the characters; false
// for anything else that is not base64.
bool Base64Decode(std::string_view text, std::string* bytes);

std::string HexUpper(std::string_view bytes);
std::string IntegerHex(const ASN1_INTEGER* value);

// YYYYMMDDHHMMSSZ, fractions of a second dropped; empty when unreadable.
std::string TimeText(const ASN1_TIME* time);
std::string NameText(const X509_NAME* name);
std::string ObjectText(const ASN1_OBJECT* object, bool dotted);
// The DER of a certificate, as base64.
std::string CertificateBase64(X509* cert);

}  // namespace tarsel::server

#endif
