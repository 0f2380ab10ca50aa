#include "operations/common_requests.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_SignData(PKIServerHandle handle, const char* data,
                                        char* outputBuffer, char* errorBuffer) {
  return TextInTextOut(OP_SignData, handle, data, outputBuffer, errorBuffer);
}

// The data travels first, although the caller passes it between the two
// companion texts.
extern "C" int TARSEL_CALL SOF_VerifySignedData(PKIServerHandle handle, const char* certificate,
                                                const char* data, const char* signature,
                                                char* errorBuffer) {
  return VerifyOperation({handle,
                          errorBuffer,
                          AllPresent(certificate, data, signature, errorBuffer),
                          OP_VerifySignedData,
                          {TextParam(data), TextParam(certificate), TextParam(signature)}});
}
