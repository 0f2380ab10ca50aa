// The server's result codes, one table for every operation family. None lies
// in 100 to 112, where the client library keeps its own.
#ifndef TARSEL_SERVER_RESULT_CODES_H
#define TARSEL_SERVER_RESULT_CODES_H

#include <string>
#include <string_view>

#include "names.h"

namespace tarsel::server {

enum class TextEncoding { kGbk, kUtf8 };

constexpr int kRcOk = 0;

// Requests and sessions.
constexpr int kRcMalformedRequest = 1;
constexpr int kRcNotOpened = 2;
constexpr int kRcOpenRefused = 3;
constexpr int kRcUnknownOperation = 4;
constexpr int kRcInternal = 6;
// The open's application may not use the operation's family, or has used
// up its rate; the connection stays open for either.
constexpr int kRcNotPermitted = 7;
constexpr int kRcRateExceeded = 8;

// Method settings.
constexpr int kRcUnknownSignMethod = 10;
constexpr int kRcSignMethodNotForKey = 11;
constexpr int kRcUnknownEncryptMethod = 12;

// Server certificates and random data.
constexpr int kRcBadSelector = 20;
constexpr int kRcBadRandomLength = 21;
constexpr int kRcRandomFailed = 22;

// Certificate information.
constexpr int kRcCertMalformed = 30;
constexpr int kRcInfoUnknownType = 31;
constexpr int kRcInfoAbsent = 32;
constexpr int kRcBadOid = 33;

// Certificate validation.
constexpr int kRcCertNotYetValid = 40;
constexpr int kRcCertExpired = 41;
constexpr int kRcCertUntrusted = 42;
constexpr int kRcCertBadSignature = 43;
constexpr int kRcCertRevoked = 44;
constexpr int kRcCertInvalid = 45;

// Signatures.
constexpr int kRcSignFailed = 50;
constexpr int kRcSignatureMalformed = 51;
constexpr int kRcSignatureMismatch = 52;

// Symmetric encryption.
constexpr int kRcBadSymmetricKey = 60;
constexpr int kRcCiphertextMalformed = 61;
constexpr int kRcDecryptFailed = 62;
constexpr int kRcEncryptFailed = 63;

// Public-key encryption.
constexpr int kRcKeyCannotEncrypt = 70;
constexpr int kRcPubKeyEncryptFailed = 71;
constexpr int kRcPriKeyDecryptFailed = 72;

// PKCS#7 signed data.
constexpr int kRcP7Malformed = 200;
constexpr int kRcP7ContentChanged = 201;
constexpr int kRcP7BadSignature = 202;
constexpr int kRcP7UntrustedSigner = 203;
constexpr int kRcP7SignFailed = 204;
constexpr int kRcP7InfoAbsent = 205;

// XML signatures.
constexpr int kRcXmlMalformed = 220;
constexpr int kRcXmlNoSignature = 221;
constexpr int kRcXmlNotEnveloped = 222;
constexpr int kRcXmlContentChanged = 223;
constexpr int kRcXmlBadSignature = 224;
constexpr int kRcXmlUntrustedSigner = 225;
constexpr int kRcXmlSignFailed = 226;
constexpr int kRcXmlInfoAbsent = 227;

// Time stamps.
constexpr int kRcTsMalformedRequest = 240;
constexpr int kRcTsRejected = 241;
constexpr int kRcTsSerialFailed = 242;
constexpr int kRcTsCreateFailed = 243;
constexpr int kRcTsMalformedResponse = 244;
constexpr int kRcTsNotGranted = 245;
constexpr int kRcTsBadSignature = 246;
constexpr int kRcTsUntrustedSigner = 247;
constexpr int kRcTsImprintMismatch = 248;
constexpr int kRcTsInfoAbsent = 249;

// The server's key type cannot do the operation with this OpenSSL.
constexpr int kRcKeyNotSupported = 290;

// As --text-encoding names them.
inline constexpr Named<TextEncoding> kTextEncodings[] = {{TextEncoding::kGbk, "gbk"},
                                                         {TextEncoding::kUtf8, "utf-8"}};

// The text of a failure code in the chosen encoding, with `reason` (plain
// ASCII detail) after it when there is one.
std::string ResultText(int code, TextEncoding encoding, std::string_view reason = {});

}  // namespace tarsel::server

#endif
