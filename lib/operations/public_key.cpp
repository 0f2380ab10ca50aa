/*
 * Exports encryption to a certificate and decryption by handle, each as one Perform call that is
 * given outputBuffer for its result.
 */
#include "api/call_sequence.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_PubKeyEncrypt(PKIServerHandle handle, const char* certificate,
                                             const char* data, char* outputBuffer,
                                             char* errorBuffer) {
  return Perform(OP_PubKeyEncrypt, handle, errorBuffer,
                 AllPresent(certificate, data, outputBuffer, errorBuffer), {certificate, data},
                 outputBuffer);
}

// No key or certificate is a parameter here, so only the handle can lead to the key.
extern "C" int TARSEL_CALL SOF_PriKeyDecrypt(PKIServerHandle handle, const char* data,
                                             char* outputBuffer, char* errorBuffer) {
  return Perform(OP_PriKeyDecrypt, handle, errorBuffer, AllPresent(data, outputBuffer, errorBuffer),
                 {data}, outputBuffer);
}
