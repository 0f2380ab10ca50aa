/*
 * C entry points that sign a text and verify a signature over it, each a single call to Perform.
 */
#include "api/perform.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_SignData(PKIServerHandle handle, const char* data,
                                        char* outputBuffer, char* errorBuffer) {
  return Perform<OP_SignData>(handle, data, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_VerifySignedData(PKIServerHandle handle, const char* certificate,
                                                const char* data, const char* signature,
                                                char* errorBuffer) {
  // Certificate, data and signature share one type, so a swapped order would still compile.
  return Perform<OP_VerifySignedData>(handle, certificate, data, signature, errorBuffer);
}
