/*
 * Encryption and decryption of data and of files, each through one Perform call. The request
 * always starts with the key, followed by the data or the input path. The last argument says where
 * the answer goes: a caller's buffer for data, a path for files.
 */
#include "api/call_sequence.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_EncryptData(PKIServerHandle handle, const char* key,
                                           const char* data, char* outputBuffer,
                                           char* errorBuffer) {
  return Perform(OP_EncryptData, handle, errorBuffer,
                 AllPresent(key, data, outputBuffer, errorBuffer), {key, data}, outputBuffer);
}

// No size is passed for outputBuffer, so the caller must provide one large enough for the whole
// answer.
extern "C" int TARSEL_CALL SOF_DecryptData(PKIServerHandle handle, const char* key,
                                           const char* data, char* outputBuffer,
                                           char* errorBuffer) {
  return Perform(OP_DecryptData, handle, errorBuffer,
                 AllPresent(key, data, outputBuffer, errorBuffer), {key, data}, outputBuffer);
}

// outputPath is checked with the other pointers but is not among the request's arguments.
extern "C" int TARSEL_CALL SOF_EncryptFile(PKIServerHandle handle, const char* key,
                                           const char* inputPath, const char* outputPath,
                                           char* errorBuffer) {
  return Perform(OP_EncryptFile, handle, errorBuffer,
                 AllPresent(key, inputPath, outputPath, errorBuffer), {key, inputPath}, outputPath);
}

extern "C" int TARSEL_CALL SOF_DecryptFile(PKIServerHandle handle, const char* key,
                                           const char* inputPath, const char* outputPath,
                                           char* errorBuffer) {
  return Perform(OP_DecryptFile, handle, errorBuffer,
                 AllPresent(key, inputPath, outputPath, errorBuffer), {key, inputPath}, outputPath);
}
