/*
 * Draws bytes from OpenSSL's generator and answers a null pointer or a failure when it gives none.
 */
#include "crypto/random_serial.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <string>
#include <utility>

namespace tarsel::server {

Asn1IntegerPtr NewRandomSerial() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Asn1IntegerPtr();
  // BN_bin2bn takes this byte as the most significant, so 0xFF becomes 0x7F and the encoding needs
  // no extra zero octet.
  bytes[0] &= 0x7F;
  BignumPtr number(BN_bin2bn(bytes, sizeof bytes, nullptr));
  return Asn1IntegerPtr(number ? BN_to_ASN1_INTEGER(number.get(), nullptr) : nullptr);
}

TextResult RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return Fail{kRcRandomFailed, OpenSslErrorText("no random bytes")};
  }
  return Ok(std::move(bytes));
}

}  // namespace tarsel::server
