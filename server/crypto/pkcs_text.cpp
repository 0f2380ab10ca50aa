/*
 * Converts bytes and OpenSSL's ASN.1 values to the strings that answers carry, and base64 back to
 * bytes. The ASN.1 converters answer an empty string when OpenSSL cannot convert the value, while
 * Base64Decode reports failure by its return value. Memory that OpenSSL allocates on the way is
 * copied into a std::string and released before the function returns.
 */
#include "crypto/pkcs_text.h"

#include "crypto/openssl_ptr.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <cctype>
#include <ctime>
#include <memory>

namespace tarsel::server {

std::string Base64Encode(std::string_view bytes) {
  // Four characters for each started group of three bytes: 5 bytes need 4 * ((5 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a NUL after them, which falls on the string's own terminator.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  text.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return text;
}

bool Base64Decode(std::string_view text, std::string* bytes) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) == 0) compact.push_back(c);
  }
  // Empty input is refused too, which lets the padding checks below read the last two characters.
  if (compact.empty() || compact.size() % 4 != 0) return false;
  std::string decoded(compact.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                      reinterpret_cast<const unsigned char*>(compact.data()),
                                      static_cast<int>(compact.size()));
  if (written < 0) return false;
  // EVP_DecodeBlock keeps the bytes that the padding stands for.
  std::size_t padding = 0;
  if (compact.back() == '=') ++padding;
  if (compact[compact.size() - 2] == '=') ++padding;
  // '=' may stand only in the counted padding. "AA=A" counts one for its third character, the loop
  // still reaches that character, and the text is refused.
  for (std::size_t i = 0; i + padding < compact.size(); ++i) {
    if (compact[i] == '=') return false;
  }
  // "QUI=" decodes to three bytes with one of padding, so two remain: "AB". `bytes` is assigned
  // only on success.
  decoded.resize(static_cast<std::size_t>(written) - padding);
  *bytes = std::move(decoded);
  return true;
}

std::string HexUpper(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  // Unsigned, so that the shift gives an index from 0 to 15 for high bytes as well.
  for (unsigned char b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

// BN_bn2hex writes whole bytes, with a minus sign before a negative number: 10 gives "0A".
std::string IntegerHex(const ASN1_INTEGER* value) {
  BignumPtr number(ASN1_INTEGER_to_BN(value, nullptr));
  if (!number) return {};
  std::unique_ptr<char, void (*)(char*)> hex(BN_bn2hex(number.get()),
                                             [](char* p) { OPENSSL_free(p); });
  return hex ? std::string(hex.get()) : std::string();
}

std::string TimeText(const ASN1_TIME* time) {
  std::tm parts{};
  // The null test must come first, because ASN1_TIME_to_tm takes a null time to mean the current
  // one.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return {};
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &parts);
  return std::string(text, length);
}

std::string NameText(const X509_NAME* name) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0) return {};
  char* data = nullptr;
  // The text still belongs to the memory BIO, so it is copied before `out` frees it.
  const long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string ObjectText(const ASN1_OBJECT* object, bool dotted) {
  // Asked first for the length, so that a long identifier is not cut.
  const int length = OBJ_obj2txt(nullptr, 0, object, dotted ? 1 : 0);
  if (length <= 0) return {};
  // One more than the length for the NUL that OBJ_obj2txt writes; the resize below drops it again.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  OBJ_obj2txt(text.data(), length + 1, object, dotted ? 1 : 0);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string CertificateBase64(X509* cert) {
  // Must start as null: i2d_X509 then allocates the buffer itself, and it is freed here once
  // encoded.
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  if (length <= 0) return {};
  std::string text = Base64Encode(std::string_view(reinterpret_cast<char*>(der), length));
  OPENSSL_free(der);
  return text;
}

}  // namespace tarsel::server
