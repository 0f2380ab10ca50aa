/*
 * Gives a test a bare IPv4 TCP socket to the server, on which it can send any bytes and read back
 * frames under a time limit. RequestFrame and IntegerBytes make input for Send, and Exchange
 * chains Send, ReceiveFrame and ReadResponse into one round trip. The descriptor is the only
 * state: -1 when the constructor failed, else owned until the destructor closes it.
 */
#include "support/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "protocol/byte_order.h"
#include "protocol/operations.h"
#include "support/send_all.h"

namespace tarsel::testing {

std::string RequestFrame(std::int32_t opcode, const std::vector<RawParam>& params) {
  std::vector<RequestParam> built;
  for (const RawParam& param : params) built.push_back(BytesParam(param.bytes, param.tag));
  ByteBuffer frame;
  // An empty string tells the caller that BuildFrame refused the parameters.
  if (BuildFrame(opcode, built.data(), built.size(), frame) != Failure::kNone) return {};
  return std::string(frame.view());
}

std::string IntegerBytes(std::int32_t value) {
  std::string bytes(4, '\0');
  StoreInt32(bytes.data(), value);
  return bytes;
}

bool ReadResponse(std::string_view frame, Response* response) {
  FrameView view;
  // Nothing is written to `response` until the frame has parsed with two parameters and a 4-byte
  // first one, so a false leaves it as it was.
  if (!ParseFrame(frame, &view) || view.header.paramCount != 2) return false;
  const std::string_view code = view.Param(0);
  if (code.size() != 4) return false;
  response->code = LoadInt32(code.data());
  response->answer = std::string(view.Param(1));
  return true;
}

RawConnection::RawConnection(std::uint16_t port, const std::string& source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // The source port stays 0, so the kernel picks a free one; only the address is fixed.
  if (!source.empty() &&
      (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
       ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::string RawConnection::LocalAddress() const {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  char address[INET_ADDRSTRLEN] = {};
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
      ::inet_ntop(AF_INET, &local.sin_addr, address, sizeof address) == nullptr) {
    return "?";
  }
  return std::string(address) + ":" + std::to_string(ntohs(local.sin_port));
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::Send(std::string_view bytes) {
  return SendAll(fd_, bytes);
}

void RawConnection::ShutdownSending() {
  ::shutdown(fd_, SHUT_WR);
}

bool RawConnection::ReceiveExactly(char* into, std::size_t count, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (count > 0) {
    // One deadline covers the whole count, so bytes that trickle in do not extend it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{fd_, POLLIN, 0};
    // The time left is checked before poll, which would wait without limit on a negative one.
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    const ssize_t got = ::recv(fd_, into, count, 0);
    if (got <= 0) return false;
    into += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

bool RawConnection::ReceiveFrame(std::string* frame, int timeoutMs) {
  char length[4];
  if (!ReceiveExactly(length, 4, timeoutMs)) return false;
  const std::int32_t declared = LoadInt32(length);
  // The declared length includes its own 4 bytes, so less than 4 cannot be a frame; more than 64
  // MiB is refused before the buffer is sized by it.
  if (declared < 4 || declared > (64 << 20)) return false;
  frame->assign(length, 4);
  frame->resize(static_cast<std::size_t>(declared));
  // The length is already in place: a frame of 20 leaves 16 to read. The time limit starts anew
  // here, so a call can last up to twice timeoutMs.
  return ReceiveExactly(frame->data() + 4, frame->size() - 4, timeoutMs);
}

bool RawConnection::Exchange(std::string_view request, Response* response) {
  std::string frame;
  return Send(request) && ReceiveFrame(&frame) && ReadResponse(frame, response);
}

long RawConnection::ReceiveSome(char* into, std::size_t most, int timeoutMs) {
  pollfd readable{fd_, POLLIN, 0};
  if (::poll(&readable, 1, timeoutMs) <= 0) return -1;
  const ssize_t got = ::recv(fd_, into, most, 0);
  return got < 0 ? -1 : static_cast<long>(got);
}

bool RawConnection::ClosedWithin(int timeoutMs) {
  pollfd readable{fd_, POLLIN, 0};
  if (::poll(&readable, 1, timeoutMs) <= 0) return false;
  char byte;
  // Only an orderly close gives 0; a waiting byte gives 1 and is consumed, and a reset gives -1.
  return ::recv(fd_, &byte, 1, 0) == 0;
}

bool RawConnection::ReadableWithin(int timeoutMs) {
  pollfd readable{fd_, POLLIN, 0};
  return ::poll(&readable, 1, timeoutMs) > 0;
}

bool RawConnection::Open(const std::string& token) {
  Response response;
  return Exchange(RequestFrame(OP_OpenPKIServer, {{token}}), &response) && response.code == 0;
}

}  // namespace tarsel::testing
