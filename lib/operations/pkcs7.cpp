/*
 * C entry points that create, verify and read PKCS#7 signed data, each forwarding to Perform under
 * its own opcode.
 */
#include "api/perform.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_SignDataByP7(PKIServerHandle handle, const char* data,
                                            char* outputBuffer, char* errorBuffer) {
  return Perform<OP_SignDataByP7>(handle, data, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_VerifySignedDataByP7(PKIServerHandle handle, const char* signedData,
                                                    char* errorBuffer) {
  // Neither a certificate nor the original data is a parameter here, unlike in
  // SOF_VerifySignedData; signedData is the one input.
  return Perform<OP_VerifySignedDataByP7>(handle, signedData, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_GetP7SignDataInfo(PKIServerHandle handle, const char* signedData,
                                                 int infoType, char* outputBuffer,
                                                 char* errorBuffer) {
  return Perform<OP_GetP7SignDataInfo>(handle, signedData, infoType, outputBuffer, errorBuffer);
}
