/*
 * C entry points for the steps of time stamping: making a request, making a response, verifying,
 * and reading a field. Each is a separate call to Perform, and no state is kept here between them,
 * so the caller carries one step's text to the next.
 */
#include "api/perform.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_CreateTimeStampRequest(PKIServerHandle handle, const char* inputText,
                                                      char* outputBuffer, char* errorBuffer) {
  return Perform<OP_CreateTimeStampRequest>(handle, inputText, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_CreateTimeStampResponse(PKIServerHandle handle,
                                                       const char* inputText, char* outputBuffer,
                                                       char* errorBuffer) {
  return Perform<OP_CreateTimeStampResponse>(handle, inputText, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_VerifyTimeStamp(PKIServerHandle handle, const char* firstText,
                                               const char* secondText, char* errorBuffer) {
  // Both texts have the same type and go on in the order given, so the compiler cannot catch an
  // exchange.
  return Perform<OP_VerifyTimeStamp>(handle, firstText, secondText, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_GetTimeStampInfo(PKIServerHandle handle, const char* timeStamp,
                                                int infoType, char* outputBuffer,
                                                char* errorBuffer) {
  return Perform<OP_GetTimeStampInfo>(handle, timeStamp, infoType, outputBuffer, errorBuffer);
}
