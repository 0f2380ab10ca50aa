/*
 * C entry points for public key encryption and private key decryption, each one call to Perform.
 */
#include "api/perform.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_PubKeyEncrypt(PKIServerHandle handle, const char* certificate,
                                             const char* data, char* outputBuffer,
                                             char* errorBuffer) {
  return Perform<OP_PubKeyEncrypt>(handle, certificate, data, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_PriKeyDecrypt(PKIServerHandle handle, const char* data,
                                             char* outputBuffer, char* errorBuffer) {
  // The caller names no key or certificate here, while SOF_PubKeyEncrypt needs the recipient's
  // certificate.
  return Perform<OP_PriKeyDecrypt>(handle, data, outputBuffer, errorBuffer);
}
