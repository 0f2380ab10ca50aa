#include "api/call_sequence.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_PubKeyEncrypt(PKIServerHandle handle, const char* certificate,
                                             const char* data, char* outputBuffer,
                                             char* errorBuffer) {
  return TextOperation({handle,
                        errorBuffer,
                        AllPresent(certificate, data, outputBuffer, errorBuffer),
                        OP_PubKeyEncrypt,
                        {TextParam(certificate), TextParam(data)}},
                       outputBuffer);
}

extern "C" int TARSEL_CALL SOF_PriKeyDecrypt(PKIServerHandle handle, const char* data,
                                             char* outputBuffer, char* errorBuffer) {
  return BytesOperation({handle,
                         errorBuffer,
                         AllPresent(data, outputBuffer, errorBuffer),
                         OP_PriKeyDecrypt,
                         {TextParam(data)}},
                        outputBuffer);
}
