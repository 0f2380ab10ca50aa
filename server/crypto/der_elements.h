// A bound on the ASN.1 elements of a structure before OpenSSL parses it:
// each element becomes allocations of their own, some 40 to 150 bytes
// however few bytes it takes, so the bytes alone do not bound the memory.
#ifndef TARSEL_SERVER_CRYPTO_DER_ELEMENTS_H
#define TARSEL_SERVER_CRYPTO_DER_ELEMENTS_H

#include <cstddef>
#include <string>
#include <string_view>

namespace tarsel::server {

// Far more than a certificate, signed data or a time stamp with its chain
// holds (a certificate has about 100), and at most some 15 MB once parsed.
inline constexpr std::size_t kMaxDerElements = 100000;

// What signed content an [0] holds is to OpenSSL: bytes it keeps as they
// are (PKCS#7 data), or DER it parses (a time stamp's TSTInfo).
enum class SignedContent { kBytes, kParsed };

// Whether `der` (DER or BER) has at most kMaxDerElements elements, those of
// DER inside its OCTET STRINGs included. Content in pieces (a constructed
// OCTET STRING) counts once, as OpenSSL joins the pieces into one string;
// bytes that do not parse end the count, and the parse then refuses them.
bool WithinDerElementBound(std::string_view der, SignedContent content);
// The reason a parse refused `what` ("the signed data") for its elements.
std::string TooManyDerElements(std::string_view what);

}  // namespace tarsel::server

#endif
