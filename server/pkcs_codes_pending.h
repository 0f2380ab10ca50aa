/*
 * Numeric result codes as compile-time constants, zero for success and a separate block of numbers
 * for each family of operations, so that a bare number in a log line still tells the family.
 */
#ifndef TARSEL_SERVER_PKCS_CODES_PENDING_H
#define TARSEL_SERVER_PKCS_CODES_PENDING_H
namespace tarsel::server {
constexpr int kRcOk = 0;
constexpr int kRcP7Malformed = 200;
constexpr int kRcP7ContentChanged = 201;
constexpr int kRcP7BadSignature = 202;
constexpr int kRcP7UntrustedSigner = 203;
constexpr int kRcP7SignFailed = 204;
constexpr int kRcP7UnknownInfoType = 205;
constexpr int kRcP7InfoAbsent = 206;
constexpr int kRcXmlMalformed = 220;
constexpr int kRcXmlNoSignature = 221;
constexpr int kRcXmlNotEnveloped = 222;
constexpr int kRcXmlContentChanged = 223;
constexpr int kRcXmlBadSignature = 224;
constexpr int kRcXmlUntrustedSigner = 225;
constexpr int kRcXmlSignFailed = 226;
// 227 is not assigned here: the values are written out one by one, so a gap shifts none of the
// codes after it.
constexpr int kRcXmlUnknownInfoType = 228;
constexpr int kRcXmlInfoAbsent = 229;
constexpr int kRcTsMalformedRequest = 240;
constexpr int kRcTsRejected = 241;
constexpr int kRcTsSerialFailed = 242;
constexpr int kRcTsCreateFailed = 243;
constexpr int kRcTsMalformedResponse = 244;
constexpr int kRcTsNotGranted = 245;
constexpr int kRcTsBadSignature = 246;
constexpr int kRcTsUntrustedSigner = 247;
constexpr int kRcTsImprintMismatch = 248;
constexpr int kRcTsUnknownInfoType = 249;
constexpr int kRcTsInfoAbsent = 250;
// Stands apart from the three blocks above, which end at 206, 229 and 250.
constexpr int kRcKeyNotSupported = 290;
}  // namespace tarsel::server
#endif
