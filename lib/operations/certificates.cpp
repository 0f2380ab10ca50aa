/*
 * The C exports for certificates and random data, each a single Perform call whose result is
 * returned unchanged. An export supplies the opcode, whether its pointers are present, the
 * arguments in request order and the buffer for the answer. A missing pointer does not end the
 * call here; Perform gets the outcome of the check as a flag.
 */
#include "api/call_sequence.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_GetServerCertificate(PKIServerHandle handle, int certSelector,
                                                    char* outputBuffer, char* errorBuffer) {
  return Perform(OP_GetServerCertificate, handle, errorBuffer,
                 AllPresent(outputBuffer, errorBuffer), {certSelector}, outputBuffer);
}

// The length test must stay the same as in Client::GenRandom, or the C and C++ calls would refuse
// different lengths.
extern "C" int TARSEL_CALL SOF_GenRandom(PKIServerHandle handle, int randomLength,
                                         char* outputBuffer, char* errorBuffer) {
  return Perform(OP_GenRandom, handle, errorBuffer,
                 randomLength > 0 && AllPresent(outputBuffer, errorBuffer), {randomLength},
                 outputBuffer);
}

// Only the pointers are checked; infoType is passed on whatever its value.
extern "C" int TARSEL_CALL SOF_GetCertInfo(PKIServerHandle handle, const char* certificate,
                                           int infoType, char* outputBuffer, char* errorBuffer) {
  return Perform(OP_GetCertInfo, handle, errorBuffer,
                 AllPresent(certificate, outputBuffer, errorBuffer), {certificate, infoType},
                 outputBuffer);
}

extern "C" int TARSEL_CALL SOF_GetCertInfoByOid(PKIServerHandle handle, const char* certificate,
                                                const char* oid, char* outputBuffer,
                                                char* errorBuffer) {
  return Perform(OP_GetCertInfoByOid, handle, errorBuffer,
                 AllPresent(certificate, oid, outputBuffer, errorBuffer), {certificate, oid},
                 outputBuffer);
}

// There is no output buffer, so Perform is given none, and the returned code is the whole answer.
extern "C" int TARSEL_CALL SOF_ValidateCert(PKIServerHandle handle, const char* certificate,
                                            char* errorBuffer) {
  return Perform(OP_ValidateCert, handle, errorBuffer, AllPresent(certificate, errorBuffer),
                 {certificate});
}
