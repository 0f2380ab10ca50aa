/*
 * C entry points that sign a file and verify a file's signature; they pass Perform a path where
 * the data signature calls pass the content.
 */
#include "api/perform.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_SignFile(PKIServerHandle handle, const char* inputPath,
                                        char* outputBuffer, char* errorBuffer) {
  return Perform<OP_SignFile>(handle, inputPath, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_VerifySignedFile(PKIServerHandle handle, const char* certificate,
                                                const char* inputPath, const char* signature,
                                                char* errorBuffer) {
  // The signature is passed as text, not as a second path.
  return Perform<OP_VerifySignedFile>(handle, certificate, inputPath, signature, errorBuffer);
}
