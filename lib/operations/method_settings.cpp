#include "operations/common_requests.h"

using namespace tarsel;

namespace {

int GetMethod(Opcode opcode, PKIServerHandle handle, char* outputBuffer, char* errorBuffer) {
  return TextOperation(
      {handle, errorBuffer, AllPresent(outputBuffer, errorBuffer), opcode, {NoDataParam()}},
      outputBuffer);
}

}  // namespace

extern "C" int TARSEL_CALL SOF_SetSignMethod(PKIServerHandle handle, const char* method,
                                             char* errorBuffer) {
  return TextInVerify(OP_SetSignMethod, handle, method, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_GetSignMethod(PKIServerHandle handle, char* outputBuffer,
                                             char* errorBuffer) {
  return GetMethod(OP_GetSignMethod, handle, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_SetEncryptMethod(PKIServerHandle handle, const char* method,
                                                char* errorBuffer) {
  return TextInVerify(OP_SetEncryptMethod, handle, method, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_GetEncryptMethod(PKIServerHandle handle, char* outputBuffer,
                                                char* errorBuffer) {
  return GetMethod(OP_GetEncryptMethod, handle, outputBuffer, errorBuffer);
}
