#include "crypto/xml_document.h"

#include <libxml/parser.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/io.h>
#include <xmlsec/xmlsec.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "result_codes.h"

namespace tarsel::server {
namespace {

// xmlsec reports through one global callback; each thread keeps the first
// reason of the current call, the innermost and most precise one, so a
// failure can name it without writing to the log.
thread_local std::string firstXmlSecError;

void KeepXmlSecError(const char*, int, const char* function, const char*, const char* subject,
                     int reason, const char* message) {
  if (!firstXmlSecError.empty()) return;
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  firstXmlSecError = text.empty() ? "xmlsec error " + std::to_string(reason) : text;
  if (subject != nullptr && *subject != '\0') firstXmlSecError += std::string(" (") + subject + ")";
  if (function != nullptr) firstXmlSecError += std::string(" in ") + function;
}

xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
  return nullptr;
}

void IgnoreXmlMessage(void*, const char*, ...) {}

}  // namespace

bool StartXmlSecurity() {
  static bool started = false;
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternalEntity);
    started = xmlSecInit() >= 0 && xmlSecCheckVersion() == 1 && xmlSecCryptoAppInit(nullptr) >= 0 &&
              xmlSecCryptoInit() >= 0;
    // Set after xmlSecInit, which puts back the default callback.
    xmlSecErrorsSetCallback(KeepXmlSecError);
    // With no input callbacks xmlsec cannot open a file or a URL, whatever a
    // document asks for.
    xmlSecIOCleanupCallbacks();
  });
  // libxml2 keeps its generic error handler per thread.
  xmlSetGenericErrorFunc(nullptr, IgnoreXmlMessage);
  firstXmlSecError.clear();
  return started;
}

const std::string& FirstXmlSecError() {
  return firstXmlSecError;
}

namespace {

bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsScannableEncoding(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* exact : {"utf-8", "us-ascii", "ascii", "gbk", "gb2312", "gb18030", "big5"}) {
    if (name == exact) return true;
  }
  return name.rfind("iso-8859-", 0) == 0 || name.rfind("windows-125", 0) == 0;
}

// The attribute scan reads bytes: it holds only where '<', '>', '=' and the
// quotes are never part of another character, as in UTF-8, GBK, GB18030 and
// single-byte encodings, and unlike UTF-16, UTF-7 or HZ. UTF-16 and UCS-4
// always hold a NUL, which no XML text may.
Status CheckScannableEncoding(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return Fail{kRcXmlMalformed, "the document holds a NUL byte"};
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
  if (text.empty() || text.front() != '<') {
    return Fail{kRcXmlMalformed,
                "the text does not start with '<' in an ASCII-compatible encoding"};
  }
  if (text.substr(0, 5) != "<?xml") return Ok();
  const std::string_view declaration = text.substr(0, text.find("?>"));
  std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return Ok();
  at += 8;
  auto skipSpace = [&] {
    while (at < declaration.size() && IsXmlSpace(declaration[at])) ++at;
  };
  skipSpace();
  const bool equals = at < declaration.size() && declaration[at] == '=';
  ++at;
  skipSpace();
  const char quote = at < declaration.size() ? declaration[at] : '\0';
  const std::size_t end =
      quote == '"' || quote == '\'' ? declaration.find(quote, at + 1) : std::string_view::npos;
  if (!equals || end == std::string_view::npos ||
      !IsScannableEncoding(std::string(declaration.substr(at + 1, end - at - 1)))) {
    return Fail{
        kRcXmlMalformed,
        "the encoding must be UTF-8, GBK, GB2312, GB18030, Big5, ISO-8859-n or windows-125n"};
  }
  return Ok();
}

// libxml2 2.9 takes time quadratic in each element's attribute count (its
// duplicate check, its attribute list, canonical order) before any callback
// could stop it, and canonical XML time quadratic in the namespaces in scope
// at each element. Both sums of squares are bounded on the bytes first, at
// about half a second each here.
constexpr double kMaxAttributeWork = 2e8;
constexpr double kMaxNamespaceWork = 2e7;

// Counts each '=' of a tag outside its quoted values, and each attribute
// name starting with xmlns. A tag ends at '>' or at '<', where libxml2 ends
// it too, so the scan and libxml2 meet at every '<' outside comments, CDATA
// and processing instructions; libxml2 stops at its first error.
Status CheckParserLimits(std::string_view text) {
  std::vector<std::size_t> declaredByOpenElements;
  std::size_t inScope = 0;
  double attributeWork = 0;
  double namespaceWork = 0;
  std::size_t at = 0;
  auto skipPast = [&](std::string_view end) {
    at = text.find(end, at);
    at = at == std::string_view::npos ? text.size() : at + end.size();
  };
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    if (rest.substr(0, 4) == "<!--") {
      skipPast("-->");
      continue;
    }
    if (rest.substr(0, 9) == "<![CDATA[") {
      skipPast("]]>");
      continue;
    }
    if (rest.substr(0, 2) == "<?") {
      skipPast("?>");
      continue;
    }
    if (rest.substr(0, 2) == "<!") {
      // Defaults in a document type declaration add attributes no scan sees.
      return Fail{kRcXmlMalformed, "documents with a document type declaration are refused"};
    }
    const bool endTag = rest.substr(0, 2) == "</";
    std::size_t attributes = 0;
    std::size_t namespaces = 0;
    char quote = '\0';
    char last = '\0';
    for (++at; at < text.size() && text[at] != '<'; ++at) {
      const char c = text[at];
      if (quote != '\0') {
        if (c == quote) quote = '\0';
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      } else if (c == '=') {
        ++attributes;
      } else if (IsXmlSpace(last) && text.compare(at, 5, "xmlns") == 0) {
        ++namespaces;
      }
      last = c;
    }
    const double scope = static_cast<double>(inScope + namespaces);
    attributeWork += static_cast<double>(attributes) * static_cast<double>(attributes);
    namespaceWork += scope * scope;
    if (attributeWork > kMaxAttributeWork) {
      return Fail{kRcXmlMalformed,
                  "too many attributes: their count per element, squared and summed, passes 2e8"};
    }
    if (namespaceWork > kMaxNamespaceWork) {
      return Fail{kRcXmlMalformed,
                  "too many namespaces: the declarations in scope per element, squared and summed, "
                  "pass 2e7"};
    }
    const bool empty = at < text.size() && text[at] == '>' && last == '/';
    if (endTag && !declaredByOpenElements.empty()) {
      inScope -= declaredByOpenElements.back();
      declaredByOpenElements.pop_back();
    } else if (!endTag && !empty) {
      declaredByOpenElements.push_back(namespaces);
      inScope += namespaces;
    }
  }
  return Ok();
}

// Without recovery a fatal error discards the document, yet libxml2 goes on
// parsing the rest, costly parts included: it stops at the first instead.
void StopAtFatalError(void* parser, xmlErrorPtr error) {
  if (error != nullptr && error->level == XML_ERR_FATAL) {
    xmlStopParser(static_cast<xmlParserCtxtPtr>(parser));
  }
}

}  // namespace

CryptoResult<XmlDocPtr> ParseDocument(std::string_view text) {
  if (Status scannable = CheckScannableEncoding(text); !scannable.ok()) {
    return PassOn(std::move(scannable));
  }
  if (Status within = CheckParserLimits(text); !within.ok()) return PassOn(std::move(within));
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(),
                                                                      xmlFreeParserCtxt);
  if (!parser) return Fail{kRcXmlMalformed, "no memory for the XML parser"};
  parser->sax->serror = StopAtFatalError;
  XmlDocPtr parsed(xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()),
                                     nullptr, nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!parsed || parser->wellFormed == 0 || xmlDocGetRootElement(parsed.get()) == nullptr) {
    const char* message = parser->lastError.message;
    std::string reason = std::string("the text is not a well-formed XML document") +
                         (message != nullptr ? std::string(": ") + message : std::string());
    // libxml2 ends its messages, and breaks some, with a newline.
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    for (char& c : reason) {
      if (c == '\n') c = ' ';
    }
    return Fail{kRcXmlMalformed, std::move(reason)};
  }
  if (parsed->intSubset != nullptr || parsed->extSubset != nullptr) {
    return Fail{kRcXmlMalformed, "documents with a document type declaration are refused"};
  }
  return Ok(std::move(parsed));
}

}  // namespace tarsel::server
