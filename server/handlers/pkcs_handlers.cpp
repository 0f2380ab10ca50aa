#include "handlers/pkcs_handlers.h"

#include <cstdint>

#include "protocol/byte_order.h"

namespace tarsel::server {

Reply CoreReply(int code, std::string text) {
  Reply reply;
  reply.code = code;
  if (code == 0) {
    reply.answer = std::move(text);
  } else {
    reply.reason = std::move(text);
  }
  return reply;
}

bool ReadInfoType(std::string_view param, int width, int* infoType) {
  if (param.size() != static_cast<std::size_t>(width)) return false;
  const std::uint32_t raw = LoadLittleEndian(param.data(), width);
  *infoType = width == 2 ? static_cast<std::int16_t>(raw) : static_cast<std::int32_t>(raw);
  return true;
}

void RegisterPkcsHandlers(HandlerRegistry& registry) {
  RegisterPkcs7Handlers(registry);
  RegisterXmlSignatureHandlers(registry);
  RegisterTimeStampHandlers(registry);
}

}  // namespace tarsel::server
