// Admitting a document to the XML signature code: libxml2 and xmlsec set up
// so that nothing outside the text is ever loaded, the bytes checked for the
// parser's costly cases before it runs, then the parse itself.
#ifndef TARSEL_SERVER_CRYPTO_XML_DOCUMENT_H
#define TARSEL_SERVER_CRYPTO_XML_DOCUMENT_H

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

#include "crypto/result.h"

namespace tarsel::server {

struct FreeXmlDoc {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, FreeXmlDoc>;

// Starts libxml2 and xmlsec once for the process and readies this thread for
// one call; false when xmlsec could not start.
bool StartXmlSecurity();
// The first reason xmlsec gave on this thread since StartXmlSecurity.
const std::string& FirstXmlSecError();

// A document in an ASCII-compatible encoding, within the parser's limits,
// well formed and with no document type declaration; kRcXmlMalformed.
CryptoResult<XmlDocPtr> ParseDocument(std::string_view text);

}  // namespace tarsel::server

#endif
