#include "crypto/der_elements.h"

#include <openssl/asn1.h>

#include "crypto/openssl_ptr.h"

namespace tarsel::server {

bool WithinDerElementBound(std::string_view der) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* const end = cursor + der.size();
  std::size_t elements = 0;
  // How deep the scan is in pieces of content of indefinite length, which
  // are not counted; 0 outside them.
  std::size_t piecesDepth = 0;
  while (cursor < end) {
    long length = 0;
    int tag = 0;
    int objectClass = 0;
    const int form = ASN1_get_object(&cursor, &length, &tag, &objectClass, end - cursor);
    if ((form & 0x80) != 0) {
      DropOpenSslErrors();
      return true;
    }
    const bool constructed = (form & V_ASN1_CONSTRUCTED) != 0;
    const bool indefinite = (form & 1) != 0;
    const bool endOfContents = objectClass == V_ASN1_UNIVERSAL && tag == V_ASN1_EOC && !constructed;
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
    if (++elements > kMaxDerElements) return false;
    const bool pieces =
        constructed && objectClass == V_ASN1_UNIVERSAL && tag == V_ASN1_OCTET_STRING;
    if (pieces && indefinite) {
      piecesDepth = 1;
    } else if (pieces || !constructed) {
      cursor += length;
    }
    // Any other constructed element is read into.
  }
  return true;
}

}  // namespace tarsel::server
