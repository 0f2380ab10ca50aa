/*
 * C entry points that sign data as XML, verify the result and read information from it, each
 * forwarding to Perform.
 */
#include "api/perform.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_SignDataXML(PKIServerHandle handle, const char* data,
                                           char* outputBuffer, char* errorBuffer) {
  return Perform<OP_SignDataXML>(handle, data, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_VerifySignedDataXML(PKIServerHandle handle, const char* signedData,
                                                   char* errorBuffer) {
  // signedData is the one input besides the handle.
  return Perform<OP_VerifySignedDataXML>(handle, signedData, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_GetXMLSignatureInfo(PKIServerHandle handle, const char* signedData,
                                                   int infoType, char* outputBuffer,
                                                   char* errorBuffer) {
  // infoType selects what is read and is forwarded as given, without a range check at this level.
  return Perform<OP_GetXMLSignatureInfo>(handle, signedData, infoType, outputBuffer, errorBuffer);
}
