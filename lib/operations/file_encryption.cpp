/*
 * Encrypts and decrypts a file, passing the key and input path as the request and the output path
 * as the answer's destination.
 */
#include "api/call_sequence.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_EncryptFile(PKIServerHandle handle, const char* key,
                                           const char* inputPath, const char* outputPath,
                                           char* errorBuffer) {
  return Perform(OP_EncryptFile, handle, errorBuffer,
                 AllPresent(key, inputPath, outputPath, errorBuffer), {key, inputPath}, outputPath);
}

// Differs from SOF_EncryptFile only by opcode, so a change to the checks or the argument order
// belongs in both.
extern "C" int TARSEL_CALL SOF_DecryptFile(PKIServerHandle handle, const char* key,
                                           const char* inputPath, const char* outputPath,
                                           char* errorBuffer) {
  return Perform(OP_DecryptFile, handle, errorBuffer,
                 AllPresent(key, inputPath, outputPath, errorBuffer), {key, inputPath}, outputPath);
}
