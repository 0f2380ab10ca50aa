// Requests that several families share: one input text, or one input text
// and an information type. Exports built on these differ only by opcode.
#ifndef TARSEL_OPERATIONS_COMMON_REQUESTS_H
#define TARSEL_OPERATIONS_COMMON_REQUESTS_H

#include "api/call_sequence.h"

namespace tarsel {

inline int TextInTextOut(Opcode opcode, PKIServerHandle handle, const char* input,
                         char* outputBuffer, char* errorBuffer) {
  return TextOperation({handle,
                        errorBuffer,
                        AllPresent(input, outputBuffer, errorBuffer),
                        opcode,
                        {TextParam(input)}},
                       outputBuffer);
}

inline int TextInVerify(Opcode opcode, PKIServerHandle handle, const char* input,
                        char* errorBuffer) {
  return VerifyOperation(
      {handle, errorBuffer, AllPresent(input, errorBuffer), opcode, {TextParam(input)}});
}

// infoTypeWidth is 4, or 2 where only the low 16 bits travel.
inline int InformationRequest(Opcode opcode, PKIServerHandle handle, const char* input,
                              int infoType, int infoTypeWidth, char* outputBuffer,
                              char* errorBuffer) {
  return TextOperation({handle,
                        errorBuffer,
                        AllPresent(input, outputBuffer, errorBuffer),
                        opcode,
                        {TextParam(input), IntegerParam(infoType, infoTypeWidth)}},
                       outputBuffer);
}

}  // namespace tarsel

#endif
