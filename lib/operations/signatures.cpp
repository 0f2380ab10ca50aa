/*
 * Signs and verifies text, or a file named by path, with the signature passed as a separate
 * string. Each function packs its inputs into a list for Perform and returns Perform's int
 * unchanged. No state is kept between calls.
 */
#include "api/call_sequence.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_SignData(PKIServerHandle handle, const char* data,
                                        char* outputBuffer, char* errorBuffer) {
  // Arguments are evaluated before Perform runs, so the list is built even when AllPresent finds
  // something missing.
  return Perform(OP_SignData, handle, errorBuffer, AllPresent(data, outputBuffer, errorBuffer),
                 {data}, outputBuffer);
}

extern "C" int TARSEL_CALL SOF_VerifySignedData(PKIServerHandle handle, const char* certificate,
                                                const char* data, const char* signature,
                                                char* errorBuffer) {
  // The list carries no names, so its order matters: swapping two of these strings would still
  // compile.
  return Perform(OP_VerifySignedData, handle, errorBuffer,
                 AllPresent(certificate, data, signature, errorBuffer),
                 {certificate, data, signature});
}

extern "C" int TARSEL_CALL SOF_SignFile(PKIServerHandle handle, const char* inputPath,
                                        char* outputBuffer, char* errorBuffer) {
  return Perform(OP_SignFile, handle, errorBuffer, AllPresent(inputPath, outputBuffer, errorBuffer),
                 {inputPath}, outputBuffer);
}

extern "C" int TARSEL_CALL SOF_VerifySignedFile(PKIServerHandle handle, const char* certificate,
                                                const char* inputPath, const char* signature,
                                                char* errorBuffer) {
  return Perform(OP_VerifySignedFile, handle, errorBuffer,
                 AllPresent(certificate, inputPath, signature, errorBuffer),
                 {certificate, inputPath, signature});
}
