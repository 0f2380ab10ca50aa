/*
 * C entry points for encryption and decryption under a key the caller supplies, on texts or on
 * files. Each forwards to Perform under its own opcode. The text pair returns its result through
 * outputBuffer, while the file pair names an output path instead.
 */
#include "api/perform.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_EncryptData(PKIServerHandle handle, const char* key,
                                           const char* data, char* outputBuffer,
                                           char* errorBuffer) {
  // Key comes before data; both are const char*, so the compiler would not notice a swap.
  return Perform<OP_EncryptData>(handle, key, data, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_DecryptData(PKIServerHandle handle, const char* key,
                                           const char* data, char* outputBuffer,
                                           char* errorBuffer) {
  return Perform<OP_DecryptData>(handle, key, data, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_EncryptFile(PKIServerHandle handle, const char* key,
                                           const char* inputPath, const char* outputPath,
                                           char* errorBuffer) {
  // Input path comes before output path; exchanged, the call would read the destination and write
  // over the source.
  return Perform<OP_EncryptFile>(handle, key, inputPath, outputPath, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_DecryptFile(PKIServerHandle handle, const char* key,
                                           const char* inputPath, const char* outputPath,
                                           char* errorBuffer) {
  return Perform<OP_DecryptFile>(handle, key, inputPath, outputPath, errorBuffer);
}
