#include "operations/common_requests.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_CreateTimeStampRequest(PKIServerHandle handle, const char* inputText,
                                                      char* outputBuffer, char* errorBuffer) {
  return TextInTextOut(OP_CreateTimeStampRequest, handle, inputText, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_CreateTimeStampResponse(PKIServerHandle handle,
                                                       const char* inputText, char* outputBuffer,
                                                       char* errorBuffer) {
  return TextInTextOut(OP_CreateTimeStampResponse, handle, inputText, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_VerifyTimeStamp(PKIServerHandle handle, const char* firstText,
                                               const char* secondText, char* errorBuffer) {
  return VerifyOperation({handle,
                          errorBuffer,
                          AllPresent(firstText, secondText, errorBuffer),
                          OP_VerifyTimeStamp,
                          {TextParam(firstText), TextParam(secondText)}});
}

extern "C" int TARSEL_CALL SOF_GetTimeStampInfo(PKIServerHandle handle, const char* timeStamp,
                                                int infoType, char* outputBuffer,
                                                char* errorBuffer) {
  return InformationRequest(OP_GetTimeStampInfo, handle, timeStamp, infoType, 4, outputBuffer,
                            errorBuffer);
}
