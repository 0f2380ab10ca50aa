/*
 * Signs and verifies a file named by path, each as one Perform call; the file is not opened here.
 */
#include "api/call_sequence.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_SignFile(PKIServerHandle handle, const char* inputPath,
                                        char* outputBuffer, char* errorBuffer) {
  return Perform(OP_SignFile, handle, errorBuffer, AllPresent(inputPath, outputBuffer, errorBuffer),
                 {inputPath}, outputBuffer);
}

extern "C" int TARSEL_CALL SOF_VerifySignedFile(PKIServerHandle handle, const char* certificate,
                                                const char* inputPath, const char* signature,
                                                char* errorBuffer) {
  // There is no output buffer: the outcome goes back as the int that Perform returns, with
  // errorBuffer handed along.
  return Perform(OP_VerifySignedFile, handle, errorBuffer,
                 AllPresent(certificate, inputPath, signature, errorBuffer),
                 {certificate, inputPath, signature});
}
