// The one call sequence that every server operation runs, and the four shapes
// in which an answer reaches the caller.
#ifndef TARSEL_API_CALL_SEQUENCE_H
#define TARSEL_API_CALL_SEQUENCE_H

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "TarselServer_c.h"
#include "api/input_file.h"
#include "api/perform.h"
#include "connection/exchange.h"
#include "platform/answer_file.h"
#include "protocol/frame.h"
#include "protocol/operations.h"
#include "protocol/response_frame.h"

namespace tarsel {

// A request's parameters in wire order, as an operation's row lays them out.
class ParamList {
 public:
  ParamList(const RequestParam* params, std::size_t size) : params_(params), size_(size) {}
  const RequestParam* begin() const { return params_; }
  std::size_t size() const { return size_; }

 private:
  const RequestParam* params_;
  std::size_t size_;
};

struct Call {
  PKIServerHandle handle;
  char* errorBuffer;
  // Every required pointer is there and every count above 0, as the
  // operation's row requires; errorBuffer always is.
  bool argumentsValid;
  std::int32_t opcode;
  ParamList params;
  int waitSeconds = RECEIVE_WAIT_SECONDS;
  // The request's pieces, then the answer's; the exports tell no one.
  Progress progress = {};
  // Where a file answer goes as it arrives, when it does: for the server's
  // code 0 the file then holds it whole, or is closed and removed when it
  // could not be written. Not committed here.
  platform::AnswerFile* answerFile = nullptr;
};

// Checks, builds, sends, receives and reads. RC_OK with the server's code and
// answer filled in, or a client code whose text is already in errorBuffer.
// Never throws; memory that cannot be had is RC_NO_MEMORY.
int Exchange(const Call& call, ResponseReader reader, int& serverCode, ByteBuffer& answer);

// Runs the call and, on server code 0, delivers the answer in its shape:
//   text    the text up to its first NUL, with a NUL, to the buffer;
//   verify  nothing;
//   bytes   exactly the answer's bytes, nothing added, to the buffer;
//   file    the bytes go, as they arrive, to a temporary file beside the
//           path, which takes the path's name once whole; any failure
//           leaves the path as it was and no temporary file.
// Any other server code puts the text (text, verify) or the bytes (bytes,
// file) in errorBuffer.
int Deliver(const Call& call, Delivery delivery, Destination destination = {});

// The request laid out from an operation's row and the caller's arguments,
// once ArgumentsFit says they are the row's. The arguments must outlive it; a
// file is opened only when the frame is built.
class OperationRequest {
 public:
  OperationRequest(const Operation& operation, std::initializer_list<Argument> arguments);
  OperationRequest(const OperationRequest&) = delete;
  OperationRequest& operator=(const OperationRequest&) = delete;

  bool argumentsFit() const { return argumentsFit_; }
  ParamList params() const { return {params_, count_}; }

 private:
  RequestParam params_[kMaxParams];
  std::size_t count_ = 0;
  bool argumentsFit_ = false;
  std::optional<InputFile> file_;
};

// The reader that takes in an answer of this delivery.
ResponseReader ReaderOf(Delivery delivery);

}  // namespace tarsel

#endif
