/*
 * Encrypts and decrypts data in memory through one shared helper, as both directions take a key
 * and data and return bytes. The two exports differ only in the opcode they hand it.
 */
#include "api/call_sequence.h"

using namespace tarsel;

namespace {

// The key comes before the data in the request. Both are C strings here, so input containing a NUL
// byte is cut off there.
int CryptData(Opcode opcode, PKIServerHandle handle, const char* key, const char* data,
              char* outputBuffer, char* errorBuffer) {
  return BytesOperation({handle,
                         errorBuffer,
                         AllPresent(key, data, outputBuffer, errorBuffer),
                         opcode,
                         {TextParam(key), TextParam(data)}},
                        outputBuffer);
}

}  // namespace

extern "C" int TARSEL_CALL SOF_EncryptData(PKIServerHandle handle, const char* key,
                                           const char* data, char* outputBuffer,
                                           char* errorBuffer) {
  return CryptData(OP_EncryptData, handle, key, data, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_DecryptData(PKIServerHandle handle, const char* key,
                                           const char* data, char* outputBuffer,
                                           char* errorBuffer) {
  return CryptData(OP_DecryptData, handle, key, data, outputBuffer, errorBuffer);
}
