/*
 * C entry points for the server's certificate, random data, and reading or validating a given
 * certificate. Each passes its arguments unchanged to Perform, with the operation fixed at compile
 * time by the opcode, and returns Perform's int. C linkage keeps the exported names free of C++
 * mangling.
 */
#include "api/perform.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_GetServerCertificate(PKIServerHandle handle, int certSelector,
                                                    char* outputBuffer, char* errorBuffer) {
  return Perform<OP_GetServerCertificate>(handle, certSelector, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_GenRandom(PKIServerHandle handle, int randomLength,
                                         char* outputBuffer, char* errorBuffer) {
  return Perform<OP_GenRandom>(handle, randomLength, outputBuffer, errorBuffer);
}

extern "C" int TARSEL_CALL SOF_GetCertInfo(PKIServerHandle handle, const char* certificate,
                                           int infoType, char* outputBuffer, char* errorBuffer) {
  return Perform<OP_GetCertInfo>(handle, certificate, infoType, outputBuffer, errorBuffer);
}

// Takes the wanted field as an OID string where SOF_GetCertInfo takes an integer type.
extern "C" int TARSEL_CALL SOF_GetCertInfoByOid(PKIServerHandle handle, const char* certificate,
                                                const char* oid, char* outputBuffer,
                                                char* errorBuffer) {
  return Perform<OP_GetCertInfoByOid>(handle, certificate, oid, outputBuffer, errorBuffer);
}

// With no output buffer, the outcome reaches the caller through the returned int and errorBuffer.
extern "C" int TARSEL_CALL SOF_ValidateCert(PKIServerHandle handle, const char* certificate,
                                            char* errorBuffer) {
  return Perform<OP_ValidateCert>(handle, certificate, errorBuffer);
}
