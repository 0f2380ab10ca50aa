#include "api/call_sequence.h"
#include "operations/input_file.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_SignFile(PKIServerHandle handle, const char* inputPath,
                                        char* outputBuffer, char* errorBuffer) {
  InputFile file(inputPath);
  return BytesOperation({handle,
                         errorBuffer,
                         AllPresent(inputPath, outputBuffer, errorBuffer),
                         OP_SignFile,
                         {SourceParam(file)}},
                        outputBuffer);
}

// The file's bytes travel first, as the data does for SOF_VerifySignedData.
extern "C" int TARSEL_CALL SOF_VerifySignedFile(PKIServerHandle handle, const char* certificate,
                                                const char* inputPath, const char* signature,
                                                char* errorBuffer) {
  InputFile file(inputPath);
  return VerifyOperation({handle,
                          errorBuffer,
                          AllPresent(certificate, inputPath, signature, errorBuffer),
                          OP_VerifySignedFile,
                          {SourceParam(file), TextParam(certificate), TextParam(signature)}});
}
