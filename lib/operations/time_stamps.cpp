/*
 * Creates time-stamp requests and responses, verifies time stamps and reads information from them,
 * each through one Perform call. The calls share no state here, so one call's output reaches the
 * next only when the caller passes it on.
 */
#include "api/call_sequence.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_CreateTimeStampRequest(PKIServerHandle handle, const char* inputText,
                                                      char* outputBuffer, char* errorBuffer) {
  return Perform(OP_CreateTimeStampRequest, handle, errorBuffer,
                 AllPresent(inputText, outputBuffer, errorBuffer), {inputText}, outputBuffer);
}

extern "C" int TARSEL_CALL SOF_CreateTimeStampResponse(PKIServerHandle handle,
                                                       const char* inputText, char* outputBuffer,
                                                       char* errorBuffer) {
  // The arguments have the same shape as for a request, so the operation code alone tells the two
  // calls apart.
  return Perform(OP_CreateTimeStampResponse, handle, errorBuffer,
                 AllPresent(inputText, outputBuffer, errorBuffer), {inputText}, outputBuffer);
}

extern "C" int TARSEL_CALL SOF_VerifyTimeStamp(PKIServerHandle handle, const char* firstText,
                                               const char* secondText, char* errorBuffer) {
  // Both texts are plain strings to the compiler, so only their order in the list distinguishes
  // them.
  return Perform(OP_VerifyTimeStamp, handle, errorBuffer,
                 AllPresent(firstText, secondText, errorBuffer), {firstText, secondText});
}

extern "C" int TARSEL_CALL SOF_GetTimeStampInfo(PKIServerHandle handle, const char* timeStamp,
                                                int infoType, char* outputBuffer,
                                                char* errorBuffer) {
  return Perform(OP_GetTimeStampInfo, handle, errorBuffer,
                 AllPresent(timeStamp, outputBuffer, errorBuffer), {timeStamp, infoType},
                 outputBuffer);
}
