#include "operations/common_requests.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_SignDataXML(PKIServerHandle handle, const char* data,
                                           char* outputBuffer, char* errorBuffer) {
  return TextInTextOut(OP_SignDataXML, handle, data, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_VerifySignedDataXML(PKIServerHandle handle, const char* signedData,
                                                   char* errorBuffer) {
  return TextInVerify(OP_VerifySignedDataXML, handle, signedData, errorBuffer);
}

// The server takes this information type as 2 bytes.
extern "C" int TARSEL_CALL SOF_GetXMLSignatureInfo(PKIServerHandle handle, const char* signedData,
                                                   int infoType, char* outputBuffer,
                                                   char* errorBuffer) {
  return InformationRequest(OP_GetXMLSignatureInfo, handle, signedData, infoType, 2, outputBuffer,
                            errorBuffer);
}
