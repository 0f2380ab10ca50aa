/*
 * C entry points that set and read the signing and encryption methods, each forwarding to Perform.
 * Nothing is stored here, so a getter asks through the handle each time it is called.
 */
#include "api/perform.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_SetSignMethod(PKIServerHandle handle, const char* method,
                                             char* errorBuffer) {
  // The method travels as text and is not interpreted here; the getters likewise return text
  // through outputBuffer.
  return Perform<OP_SetSignMethod>(handle, method, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_GetSignMethod(PKIServerHandle handle, char* outputBuffer,
                                             char* errorBuffer) {
  return Perform<OP_GetSignMethod>(handle, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_SetEncryptMethod(PKIServerHandle handle, const char* method,
                                                char* errorBuffer) {
  return Perform<OP_SetEncryptMethod>(handle, method, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_GetEncryptMethod(PKIServerHandle handle, char* outputBuffer,
                                                char* errorBuffer) {
  return Perform<OP_GetEncryptMethod>(handle, outputBuffer, errorBuffer);
}
