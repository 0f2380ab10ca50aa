/*
 * Exports PKCS#7 signing, verification and information lookup as C calls, each forwarded through
 * Perform.
 */
#include "api/call_sequence.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_SignDataByP7(PKIServerHandle handle, const char* data,
                                            char* outputBuffer, char* errorBuffer) {
  return Perform(OP_SignDataByP7, handle, errorBuffer, AllPresent(data, outputBuffer, errorBuffer),
                 {data}, outputBuffer);
}

extern "C" int TARSEL_CALL SOF_VerifySignedDataByP7(PKIServerHandle handle, const char* signedData,
                                                    char* errorBuffer) {
  // Unlike SOF_VerifySignedData, this sends neither a certificate nor the original data, only the
  // signed message.
  return Perform(OP_VerifySignedDataByP7, handle, errorBuffer, AllPresent(signedData, errorBuffer),
                 {signedData});
}

extern "C" int TARSEL_CALL SOF_GetP7SignDataInfo(PKIServerHandle handle, const char* signedData,
                                                 int infoType, char* outputBuffer,
                                                 char* errorBuffer) {
  // As an int, infoType has no null state for AllPresent to test; it follows signedData in the
  // argument list.
  return Perform(OP_GetP7SignDataInfo, handle, errorBuffer,
                 AllPresent(signedData, outputBuffer, errorBuffer), {signedData, infoType},
                 outputBuffer);
}
