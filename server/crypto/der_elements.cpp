#include "crypto/der_elements.h"

#include <openssl/asn1.h>

#include "crypto/openssl_ptr.h"

namespace tarsel::server {
namespace {

// How many OCTET STRINGs deep DER inside them is counted too: OpenSSL parses
// a time stamp's TSTInfo and a certificate's extensions out of theirs.
constexpr int kMaxNesting = 4;

// Adds the elements of `bytes` to `*elements`, up to one past the bound;
// false when the bytes end in something that does not parse.
bool Count(std::string_view bytes, SignedContent content, int nesting, std::size_t* elements) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = cursor + bytes.size();
  // How deep the scan is in pieces of content of indefinite length, which
  // are not counted; 0 outside them.
  std::size_t piecesDepth = 0;
  // Whether the element just read is an [0] around content.
  bool inContentTag = false;
  while (cursor < end) {
    long length = 0;
    int tag = 0;
    int objectClass = 0;
    const int form = ASN1_get_object(&cursor, &length, &tag, &objectClass, end - cursor);
    if ((form & 0x80) != 0) {
      DropOpenSslErrors();
      return false;
    }
    const bool constructed = (form & V_ASN1_CONSTRUCTED) != 0;
    const bool indefinite = (form & 1) != 0;
    const bool endOfContents = objectClass == V_ASN1_UNIVERSAL && tag == V_ASN1_EOC && !constructed;
    const bool octets = objectClass == V_ASN1_UNIVERSAL && tag == V_ASN1_OCTET_STRING;
    const bool signedContent = inContentTag;
    inContentTag = constructed && objectClass == V_ASN1_CONTEXT_SPECIFIC && tag == 0;
    if (piecesDepth > 0) {
      if (endOfContents) {
        --piecesDepth;
      } else if (indefinite) {
        ++piecesDepth;
      } else {
        cursor += length;
      }
      continue;
    }
    if (endOfContents) continue;
    if (++*elements > kMaxDerElements) return true;
    if (octets && !constructed && nesting < kMaxNesting &&
        !(signedContent && content == SignedContent::kBytes)) {
      std::size_t inner = *elements;
      const std::string_view held(reinterpret_cast<const char*>(cursor),
                                  static_cast<std::size_t>(length));
      if (Count(held, content, nesting + 1, &inner)) *elements = inner;
      if (*elements > kMaxDerElements) return true;
    }
    if (octets && constructed && indefinite) {
      piecesDepth = 1;
    } else if (octets || !constructed) {
      cursor += length;
    }
    // Any other constructed element is read into.
  }
  return true;
}

}  // namespace

bool WithinDerElementBound(std::string_view der, SignedContent content) {
  std::size_t elements = 0;
  Count(der, content, 0, &elements);
  return elements <= kMaxDerElements;
}

std::string TooManyDerElements(std::string_view what) {
  return std::string(what) + " has more than " + std::to_string(kMaxDerElements) +
         " ASN.1 elements";
}

}  // namespace tarsel::server
