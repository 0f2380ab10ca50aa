// The one call sequence that every server operation runs, and the four shapes
// in which an answer reaches the caller.
#ifndef TARSEL_API_CALL_SEQUENCE_H
#define TARSEL_API_CALL_SEQUENCE_H

#include <cstdint>
#include <initializer_list>

#include "TarselServer_c.h"
#include "connection/exchange.h"
#include "protocol/frame.h"
#include "protocol/response_readers.h"

namespace tarsel {

struct Call {
  PKIServerHandle handle;
  char* errorBuffer;
  // Every required pointer is there and every count above 0. Which ones an
  // operation requires is its own declaration; errorBuffer always is.
  bool argumentsValid;
  std::int32_t opcode;
  std::initializer_list<RequestParam> params;
  int waitSeconds = RECEIVE_WAIT_SECONDS;
};

template <typename... Pointers>
constexpr bool AllPresent(const Pointers*... pointers) {
  return ((pointers != nullptr) && ...);
}

// Checks, builds, sends, receives and reads. RC_OK with the server's code and
// answer filled in, or a client code whose text is already in errorBuffer.
// Never throws; memory that cannot be had is RC_NO_MEMORY.
int Exchange(const Call& call, ResponseReader reader, int& serverCode, ByteBuffer& answer);

// Client code that an exchange result below 1 stands for.
int ExchangeFailureCode(int exchangeResult);

// Server code 0: the text up to its first NUL, with a NUL, to outputBuffer;
// otherwise the same to errorBuffer.
int TextOperation(const Call& call, char* outputBuffer);
// Server code 0 writes nothing; otherwise the text to errorBuffer.
int VerifyOperation(const Call& call);
// Exactly the answer's bytes, nothing added, to outputBuffer or errorBuffer.
int BytesOperation(const Call& call, char* outputBuffer);
// Creates or empties the file and writes every byte: RC_OK, or RC_FILE_OPEN
// for a file that cannot be opened, a short write or a failed close, or
// RC_NO_MEMORY when no stream could be allocated.
int WriteAnswerFile(const char* path, const ByteBuffer& bytes);
// Server code 0: the answer's bytes become the file at outputPath, which is
// opened only then; otherwise the bytes go to errorBuffer.
int FileOperation(const Call& call, const char* outputPath);

}  // namespace tarsel

#endif
