// The three parts of the PKCS#7, XML-signature and time-stamp family; each
// file registers its own opcodes.
#ifndef TARSEL_SERVER_HANDLERS_PKCS_HANDLERS_H
#define TARSEL_SERVER_HANDLERS_PKCS_HANDLERS_H

#include <string_view>

#include "handlers/handler.h"

namespace tarsel::server {

void RegisterPkcs7Handlers(HandlerRegistry& registry);
void RegisterXmlSignatureHandlers(HandlerRegistry& registry);
void RegisterTimeStampHandlers(HandlerRegistry& registry);

// An answer of one of the crypto/ cores: the text is the answer on success
// and the reason otherwise.
Reply CoreReply(int code, std::string text);

// The information type of a request, which must be exactly `width` bytes
// (little-endian, signed); false otherwise.
bool ReadInfoType(std::string_view param, int width, int* infoType);

}  // namespace tarsel::server

#endif
