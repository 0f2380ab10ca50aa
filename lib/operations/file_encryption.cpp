#include "api/call_sequence.h"
#include "operations/input_file.h"

using namespace tarsel;

namespace {

int CryptFile(Opcode opcode, int fileTag, PKIServerHandle handle, const char* key,
              const char* inputPath, const char* outputPath, char* errorBuffer) {
  InputFile file(inputPath);
  return FileOperation({handle,
                        errorBuffer,
                        AllPresent(key, inputPath, outputPath, errorBuffer),
                        opcode,
                        {TextParam(key), SourceParam(file, fileTag)}},
                       outputPath);
}

}  // namespace

// The server expects the file of an encryption under the tag of data
// encryption.
extern "C" int TARSEL_CALL SOF_EncryptFile(PKIServerHandle handle, const char* key,
                                           const char* inputPath, const char* outputPath,
                                           char* errorBuffer) {
  return CryptFile(OP_EncryptFile, OP_EncryptData, handle, key, inputPath, outputPath, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_DecryptFile(PKIServerHandle handle, const char* key,
                                           const char* inputPath, const char* outputPath,
                                           char* errorBuffer) {
  return CryptFile(OP_DecryptFile, kTagOfOpcode, handle, key, inputPath, outputPath, errorBuffer);
}
