/*
 * Signs data and verifies such a signature, each by one Perform call with the pointer check passed
 * along as a flag.
 */
#include "api/call_sequence.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_SignData(PKIServerHandle handle, const char* data,
                                        char* outputBuffer, char* errorBuffer) {
  return Perform(OP_SignData, handle, errorBuffer, AllPresent(data, outputBuffer, errorBuffer),
                 {data}, outputBuffer);
}

// Certificate, data, signature is also the order Client::VerifySignedData uses for this opcode;
// the two must agree.
extern "C" int TARSEL_CALL SOF_VerifySignedData(PKIServerHandle handle, const char* certificate,
                                                const char* data, const char* signature,
                                                char* errorBuffer) {
  return Perform(OP_VerifySignedData, handle, errorBuffer,
                 AllPresent(certificate, data, signature, errorBuffer),
                 {certificate, data, signature});
}
