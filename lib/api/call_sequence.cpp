#include "api/call_sequence.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "api/client_error_text.h"
#include "api/handle.h"
#include "connection/exchange.h"

namespace tarsel {
namespace {

int Fail(int code, char* errorBuffer) {
  ClientErrorText(code, errorBuffer);
  return code;
}

void CopyText(const ByteBuffer& text, char* destination) {
  const void* nul = std::memchr(text.data(), '\0', text.size());
  const std::size_t length =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.data())
                     : text.size();
  if (length != 0) std::memcpy(destination, text.data(), length);
  destination[length] = '\0';
}

void CopyBytes(const ByteBuffer& bytes, char* destination) {
  if (!bytes.empty()) std::memcpy(destination, bytes.data(), bytes.size());
}

bool WriteWholeFile(const char* path, const ByteBuffer& bytes) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

}  // namespace

int WriteAnswerFile(const char* path, const ByteBuffer& bytes) {
  if (WriteWholeFile(path, bytes)) return RC_OK;
  // A stream that could not be allocated is a memory failure.
  return errno == ENOMEM ? RC_NO_MEMORY : RC_FILE_OPEN;
}

int ExchangeFailureCode(int exchangeResult) {
  switch (exchangeResult) {
    case EXCHANGE_SOCKET_ERROR:
      return RC_SOCKET_ERROR;
    case EXCHANGE_TIMEOUT:
      return RC_TIMEOUT;
    case EXCHANGE_BAD_PACKET:
      return RC_BAD_PACKET;
    default:
      return RC_RECEIVE;
  }
}

int Exchange(const Call& call, ResponseReader reader, int& serverCode, ByteBuffer& answer) {
  if (call.handle == nullptr) return Fail(RC_NULL_HANDLE, call.errorBuffer);
  if (!call.argumentsValid || call.errorBuffer == nullptr) {
    return Fail(RC_BAD_ARGUMENT, call.errorBuffer);
  }
  try {
    SocketChannel& channel = *ChannelOf(call.handle);
    {
      // The request is released before the wait: a large one is not held
      // while the answer arrives.
      ByteBuffer frame;
      if (BuildFrame(call.opcode, call.params.begin(), call.params.size(), frame) !=
              BuildResult::kBuilt ||
          SendFrame(channel, frame, call.waitSeconds) < 1) {
        return Fail(RC_SEND, call.errorBuffer);
      }
    }
    ByteBuffer response;
    const int received = ReceiveFrame(channel, response, call.waitSeconds);
    if (received < 1) return Fail(ExchangeFailureCode(received), call.errorBuffer);
    if (!reader(response, serverCode, answer)) return Fail(RC_BAD_PACKET, call.errorBuffer);
    return RC_OK;
  } catch (const std::bad_alloc&) {
    return Fail(RC_NO_MEMORY, call.errorBuffer);
  }
}

int TextOperation(const Call& call, char* outputBuffer) {
  int serverCode = 0;
  ByteBuffer text;
  const int failure = Exchange(call, ReadTextResponse, serverCode, text);
  if (failure != RC_OK) return failure;
  CopyText(text, serverCode == 0 ? outputBuffer : call.errorBuffer);
  return serverCode;
}

int VerifyOperation(const Call& call) {
  int serverCode = 0;
  ByteBuffer text;
  const int failure = Exchange(call, ReadFailureTextResponse, serverCode, text);
  if (failure != RC_OK) return failure;
  if (serverCode != 0) CopyText(text, call.errorBuffer);
  return serverCode;
}

int BytesOperation(const Call& call, char* outputBuffer) {
  int serverCode = 0;
  ByteBuffer bytes;
  const int failure = Exchange(call, ReadBytesResponse, serverCode, bytes);
  if (failure != RC_OK) return failure;
  CopyBytes(bytes, serverCode == 0 ? outputBuffer : call.errorBuffer);
  return serverCode;
}

int FileOperation(const Call& call, const char* outputPath) {
  int serverCode = 0;
  ByteBuffer bytes;
  const int failure = Exchange(call, ReadBytesResponse, serverCode, bytes);
  if (failure != RC_OK) return failure;
  if (serverCode != 0) {
    CopyBytes(bytes, call.errorBuffer);
    return serverCode;
  }
  // A short write or a failed close is a failure too, never success.
  const int written = WriteAnswerFile(outputPath, bytes);
  return written == RC_OK ? RC_OK : Fail(written, call.errorBuffer);
}

}  // namespace tarsel
