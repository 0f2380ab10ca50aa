/*
 * Sets and reads a handle's signing and encryption methods through Perform, keeping no copy of
 * them here.
 */
#include "api/call_sequence.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_SetSignMethod(PKIServerHandle handle, const char* method,
                                             char* errorBuffer) {
  // The method text goes on as given; nothing at this level decides whether it names a usable
  // method.
  return Perform(OP_SetSignMethod, handle, errorBuffer, AllPresent(method, errorBuffer), {method});
}

extern "C" int TARSEL_CALL SOF_GetSignMethod(PKIServerHandle handle, char* outputBuffer,
                                             char* errorBuffer) {
  // The empty braces are the argument list: a getter sends no arguments, and outputBuffer is where
  // its answer goes.
  return Perform(OP_GetSignMethod, handle, errorBuffer, AllPresent(outputBuffer, errorBuffer), {},
                 outputBuffer);
}

extern "C" int TARSEL_CALL SOF_SetEncryptMethod(PKIServerHandle handle, const char* method,
                                                char* errorBuffer) {
  return Perform(OP_SetEncryptMethod, handle, errorBuffer, AllPresent(method, errorBuffer),
                 {method});
}

extern "C" int TARSEL_CALL SOF_GetEncryptMethod(PKIServerHandle handle, char* outputBuffer,
                                                char* errorBuffer) {
  return Perform(OP_GetEncryptMethod, handle, errorBuffer, AllPresent(outputBuffer, errorBuffer),
                 {}, outputBuffer);
}
