/*
 * Turns a key's location into a pkcs11: URI and reads one back. Formatting percent-encodes the
 * fields, so a ';' or '&' inside a label cannot pass for a separator. Parsing works in the
 * opposite order: it cuts the text at '?' and at the separators first and decodes the single
 * values after that, so an escaped separator comes back as part of its value.
 */
#include "crypto/pkcs11_uri.h"

#include <cctype>
#include <cstdio>
#include <utility>

namespace tarsel::server {
namespace {

constexpr std::string_view kScheme = "pkcs11:";
constexpr std::string_view kFileScheme = "file:";

// Unreserved characters stay as they are, unless `every` asks for all to be
// escaped (an id is bytes, not text); `keep` adds those a value may carry
// unencoded where it stands (the slashes of a path).
std::string PercentEncode(std::string_view bytes, std::string_view keep = "", bool every = false) {
  std::string text;
  for (const char c : bytes) {
    // The cast keeps bytes from 0x80 up non-negative: std::isalnum is undefined for other negative
    // values, and "%02X" would print a sign-extended int with too many digits.
    const auto byte = static_cast<unsigned char>(c);
    if (!every && (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' ||
                   keep.find(c) != std::string_view::npos)) {
      text += c;
    } else {
      // Room for '%', two hex digits and the terminating NUL.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      text += escaped;
    }
  }
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// On false, `bytes` may hold the part decoded so far, so callers use it only after true.
bool PercentDecode(std::string_view text, std::string* bytes) {
  bytes->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *bytes += text[i];
      continue;
    }
    // Both digits must lie inside the text: for "%4", i + 2 is 2 and the size is 2, so it is
    // refused. "%3B" gives 3 * 16 + 11 = 59, which is ';'.
    const int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
    if (low < 0) return false;
    *bytes += static_cast<char>(high * 16 + low);
    // Steps over the two digits; the loop's own increment passes the third character.
    i += 2;
  }
  return true;
}

// Calls `take(name, value)` for each name=value of `text` split at
// `separator`; false at the first that is malformed or not taken.
template <typename Take>
bool ForEachAttribute(std::string_view text, char separator, Take take) {
  // An empty text succeeds without a call, and so a separator at the very end is accepted. A
  // doubled one leaves an empty item, which has no '=' and fails.
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    const std::string_view item = text.substr(0, end);
    // The first '=' divides the item, so a value may contain more of them. Names are passed on
    // undecoded.
    const std::size_t equals = item.find('=');
    std::string value;
    if (equals == std::string_view::npos || !PercentDecode(item.substr(equals + 1), &value) ||
        !take(item.substr(0, equals), value)) {
      return false;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace

std::string KeyPathUri(const Pkcs11KeyLocation& location) {
  // The id is escaped byte by byte, so the bytes 01 AB read "%01%AB".
  return std::string(kScheme) + "token=" + PercentEncode(location.token) +
         ";object=" + PercentEncode(location.object) +
         ";id=" + PercentEncode(location.id, "", true) + ";type=private";
}

std::string FormatPkcs11Uri(const Pkcs11KeyLocation& location) {
  return KeyPathUri(location) + "?module-path=" + PercentEncode(location.modulePath, "/") +
         "&pin-source=" + std::string(kFileScheme) + PercentEncode(location.pinFile, "/");
}

CryptoResult<Pkcs11KeyLocation> ParsePkcs11Uri(std::string_view text) {
  if (text.substr(0, kScheme.size()) != kScheme) return Fail("not a pkcs11: URI");
  text.remove_prefix(kScheme.size());
  const std::size_t question = text.find('?');
  const std::string_view path = text.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : text.substr(question + 1);
  Pkcs11KeyLocation location;
  std::string unknown;
  // The query is read only if the path was accepted. A repeated attribute overwrites the earlier
  // value, so the last one counts.
  const bool parsed =
      ForEachAttribute(path, ';',
                       [&](std::string_view name, const std::string& value) {
                         if (name == "token") {
                           location.token = value;
                         } else if (name == "object") {
                           location.object = value;
                         } else if (name == "id") {
                           location.id = value;
                         } else if (name == "type") {
                           // Kept outside the callback because ForEachAttribute reports only
                           // false; this tells a refused type from malformed text below. A URI
                           // without any type is accepted.
                           if (value != "private") unknown = "type=" + value;
                           return value == "private";
                         }
                         // Attributes with other names are passed over, not refused.
                         return true;
                       }) &&
      ForEachAttribute(query, '&', [&](std::string_view name, const std::string& value) {
        if (name == "module-path") {
          location.modulePath = value;
        } else if (name == "pin-source") {
          const std::string_view source = value;
          // A source without the "file:" prefix is taken whole as the path.
          location.pinFile = std::string(source.substr(0, kFileScheme.size()) == kFileScheme
                                             ? source.substr(kFileScheme.size())
                                             : source);
        }
        return true;
      });
  if (!parsed) {
    return Fail(unknown.empty() ? "malformed pkcs11: URI"
                                : "the URI names no private key: " + unknown);
  }
  // Names the first one lacking, in this order. An attribute given with an empty value counts as
  // lacking, and an empty object label is let through.
  const char* missing = location.token.empty()        ? "token"
                        : location.id.empty()         ? "id"
                        : location.modulePath.empty() ? "module-path"
                        : location.pinFile.empty()    ? "pin-source"
                                                      : nullptr;
  if (missing != nullptr) return Fail(std::string("the pkcs11: URI lacks ") + missing);
  return Ok(std::move(location));
}

}  // namespace tarsel::server
