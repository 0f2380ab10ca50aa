#include "api/call_sequence.h"

#include <cstring>
#include <new>

#include "api/client_error_text.h"
#include "api/handle.h"
#include "connection/answer_sink.h"
#include "connection/exchange.h"

namespace tarsel {
namespace {

int Fail(int code, char* errorBuffer) {
  ClientErrorText(code, errorBuffer);
  return code;
}

void CopyText(const ByteBuffer& text, char* destination) {
  const void* nul = std::memchr(text.data(), '\0', text.size());
  // Five bytes, AB NUL CD, give length 2 and write three bytes; five bytes without a NUL write
  // six, so the destination needs room for one more than the answer's size.
  const std::size_t length =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.data())
                     : text.size();
  if (length != 0) std::memcpy(destination, text.data(), length);
  destination[length] = '\0';
}

void CopyBytes(const ByteBuffer& bytes, char* destination) {
  if (!bytes.empty()) std::memcpy(destination, bytes.data(), bytes.size());
}

// `argument` is null for the empty descriptor, which carries none.
RequestParam ParamFor(const ParamShape& shape, const Argument* argument,
                      std::optional<InputFile>& file) {
  switch (shape.kind) {
    case ParamKind::kText:
    case ParamKind::kData:
      // The caller's Argument constructor decides this, not the row: a string_view keeps its exact
      // length, a plain pointer is NUL-terminated text.
      return argument->exact ? BytesParam(argument->bytes, shape.tag)
                             : TextParam(argument->text, shape.tag);
    case ParamKind::kFile:
      // The parameter refers to the InputFile in the request's single slot, so a row can carry one
      // file parameter at most.
      return SourceParam(file.emplace(argument->text), shape.tag);
    case ParamKind::kInteger:
      return IntegerParam(argument->integer, shape.width, shape.tag);
    case ParamKind::kEmpty:
      break;
  }
  return NoDataParam(shape.tag);
}

Failure ReceiveIntoFile(SocketChannel& channel, const Call& call, int& serverCode,
                        ByteBuffer& text) {
  AnswerSink sink(*call.answerFile);
  FrameAssembler assembler(FrameLimits{}, sink);
  const Failure received = ReceiveFrame(channel, assembler, call.waitSeconds, call.progress);
  if (received != Failure::kNone) return received;
  if (!sink.Finish(serverCode, text)) return Failure::kBadPacket;
  // A file that could not be opened or written is left closed, which its
  // caller's commit finds.
  if (!sink.written()) call.answerFile->Discard();
  return Failure::kNone;
}

Failure TryExchange(const Call& call, ResponseReader reader, int& serverCode, ByteBuffer& answer) {
  try {
    SocketChannel& channel = *ChannelOf(call.handle);
    {
      // The request is released before the wait: a large one is not held
      // while the answer arrives.
      ByteBuffer frame;
      SourcePlace place;
      const Failure laid =
          LayOutFrame(call.opcode, call.params.begin(), call.params.size(), frame, place);
      if (laid != Failure::kNone) return laid;
      const Failure sent = SendFrame(channel, frame, place, call.waitSeconds, call.progress);
      if (sent != Failure::kNone) return sent;
    }
    if (call.answerFile != nullptr) return ReceiveIntoFile(channel, call, serverCode, answer);
    ByteBuffer response;
    const Failure received = ReceiveFrame(channel, response, call.waitSeconds, call.progress);
    if (received != Failure::kNone) return received;
    return reader(response, serverCode, answer) ? Failure::kNone : Failure::kBadPacket;
  } catch (const std::bad_alloc&) {
    return Failure::kNoMemory;
  }
}

}  // namespace

bool ArgumentsFit(const Operation& operation, std::initializer_list<Argument> arguments) {
  if (arguments.size() != operation.ArgumentCount()) return false;
  for (std::size_t i = 0; i < operation.paramCount; ++i) {
    const ParamShape& shape = operation.params[i];
    if (shape.kind == ParamKind::kEmpty) continue;
    const Argument& argument = arguments.begin()[shape.argument];
    if (shape.kind == ParamKind::kInteger) {
      if (shape.positive && argument.integer <= 0) return false;
    } else if (!argument.exact && argument.text == nullptr) {
      return false;
    }
  }
  return true;
}

OperationRequest::OperationRequest(const Operation& operation,
                                   std::initializer_list<Argument> arguments)
    : argumentsFit_(ArgumentsFit(operation, arguments)) {
  if (!argumentsFit_) return;
  for (; count_ < operation.paramCount; ++count_) {
    const ParamShape& shape = operation.params[count_];
    const Argument* argument =
        shape.kind == ParamKind::kEmpty ? nullptr : arguments.begin() + shape.argument;
    params_[count_] = ParamFor(shape, argument, file_);
  }
}

ResponseReader ReaderOf(Delivery delivery) {
  switch (delivery) {
    case Delivery::kText:
      return ReadTextResponse;
    case Delivery::kVerify:
      return ReadFailureTextResponse;
    case Delivery::kBytes:
    case Delivery::kFile:
      break;
  }
  return ReadBytesResponse;
}

int Exchange(const Call& call, ResponseReader reader, int& serverCode, ByteBuffer& answer) {
  if (call.handle == nullptr) return Fail(RC_NULL_HANDLE, call.errorBuffer);
  if (!call.argumentsValid || call.errorBuffer == nullptr) {
    return Fail(RC_BAD_ARGUMENT, call.errorBuffer);
  }
  const Failure failure = TryExchange(call, reader, serverCode, answer);
  return failure == Failure::kNone ? RC_OK : Fail(ResultCodeOf(failure), call.errorBuffer);
}

int DeliverFile(Call call, const char* path) {
  try {
    platform::AnswerFile file(path != nullptr ? path : "");
    call.answerFile = &file;
    int serverCode = 0;
    ByteBuffer text;
    const int failure = Exchange(call, ReadBytesResponse, serverCode, text);
    if (failure != RC_OK) return failure;
    if (serverCode != 0) {
      CopyBytes(text, call.errorBuffer);
      return serverCode;
    }
    return file.Commit() ? RC_OK : Fail(RC_FILE_OPEN, call.errorBuffer);
  } catch (const std::bad_alloc&) {
    return Fail(RC_NO_MEMORY, call.errorBuffer);
  }
}

int Deliver(const Call& call, Delivery delivery, Destination destination) {
  if (delivery == Delivery::kFile) return DeliverFile(call, destination.path);
  int serverCode = 0;
  ByteBuffer answer;
  const int failure = Exchange(call, ReaderOf(delivery), serverCode, answer);
  if (failure != RC_OK) return failure;
  const bool text = delivery == Delivery::kText || delivery == Delivery::kVerify;
  if (serverCode != 0) {
    (text ? CopyText : CopyBytes)(answer, call.errorBuffer);
    return serverCode;
  }
  if (delivery == Delivery::kText) CopyText(answer, destination.buffer);
  if (delivery == Delivery::kBytes) CopyBytes(answer, destination.buffer);
  return RC_OK;
}

int Perform(const Operation& operation, PKIServerHandle handle,
            std::initializer_list<Argument> arguments, Destination destination, char* errorBuffer) {
  const OperationRequest request(operation, arguments);
  const bool destinationPresent =
      operation.delivery == Delivery::kVerify ||
      (operation.delivery == Delivery::kFile ? destination.path : destination.buffer) != nullptr;
  const bool argumentsValid = request.argumentsFit() && destinationPresent;
  return Deliver({handle, errorBuffer, argumentsValid, operation.opcode, request.params()},
                 operation.delivery, destination);
}

}  // namespace tarsel
