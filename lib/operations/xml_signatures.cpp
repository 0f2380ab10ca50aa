/*
 * Exports XML signing, verification and signature information as C calls that each forward to
 * Perform.
 */
#include "api/call_sequence.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_SignDataXML(PKIServerHandle handle, const char* data,
                                           char* outputBuffer, char* errorBuffer) {
  return Perform(OP_SignDataXML, handle, errorBuffer, AllPresent(data, outputBuffer, errorBuffer),
                 {data}, outputBuffer);
}

extern "C" int TARSEL_CALL SOF_VerifySignedDataXML(PKIServerHandle handle, const char* signedData,
                                                   char* errorBuffer) {
  // No separate signature is passed: signedData is the one input, so it has to carry the signature
  // itself.
  return Perform(OP_VerifySignedDataXML, handle, errorBuffer, AllPresent(signedData, errorBuffer),
                 {signedData});
}

extern "C" int TARSEL_CALL SOF_GetXMLSignatureInfo(PKIServerHandle handle, const char* signedData,
                                                   int infoType, char* outputBuffer,
                                                   char* errorBuffer) {
  // The int infoType selects what is read and shares the list with the text; AllPresent covers
  // just the pointers.
  return Perform(OP_GetXMLSignatureInfo, handle, errorBuffer,
                 AllPresent(signedData, outputBuffer, errorBuffer), {signedData, infoType},
                 outputBuffer);
}
