/*
 * Talks to a server on the loopback address in raw bytes and cuts what comes back into frames. A
 * frame starts with its total size, four little-endian bytes that count themselves. ReadFrame does
 * all the receiving; ClosedWithin repeats it until the stream ends, and ResultCode reads the
 * status out of a frame already received.
 */
#include "faults/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarsel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Builds the value from the highest byte down, whatever the host's byte order: 2C 01 00 00 gives
// 300. The caller makes sure that four bytes exist at `at`.
std::int32_t Int32At(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<std::int32_t>(value);
}

}  // namespace

RawConnection::RawConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    // Keeps the destructor from closing this number again, which may by then belong to another
    // descriptor.
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void RawConnection::ShutdownSending() {
  ::shutdown(fd_, SHUT_WR);
}

RawConnection::Read RawConnection::ReadFrame(std::string* frame,
                                             std::chrono::milliseconds timeout) {
  // One deadline covers the whole frame, so bytes that trickle in do not extend the wait.
  const auto deadline = Clock::now() + timeout;
  frame->clear();
  for (;;) {
    // The signed comparison ends the frame at once for a length of 4 or less, negative ones
    // included, so the subtraction below cannot wrap.
    if (frame->size() >= 4 && static_cast<std::int64_t>(frame->size()) >= Int32At(*frame, 0)) {
      return Read::kFrame;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{fd_, POLLIN, 0};
    if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return Read::kTimedOut;
    // Only up to the frame's end, so that a next frame is not taken.
    std::size_t want = 4 - std::min<std::size_t>(frame->size(), 4);
    // With a length of 300, the first reads ask for 4 bytes in all and the next for 296.
    if (frame->size() >= 4) want = static_cast<std::size_t>(Int32At(*frame, 0)) - frame->size();
    char bytes[65536];
    const ssize_t got = ::recv(fd_, bytes, std::min(want, sizeof bytes), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Read::kClosed;
    frame->append(bytes, static_cast<std::size_t>(got));
  }
}

bool RawConnection::ClosedWithin(std::chrono::milliseconds timeout) {
  std::string ignored;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Each frame gets only the time still left, so a peer that keeps answering cannot prolong the
    // wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    switch (ReadFrame(&ignored, left)) {
      case Read::kClosed:
        return true;
      case Read::kTimedOut:
        return false;
      case Read::kFrame:
        break;
    }
  }
}

std::int32_t ResultCode(const std::string& frame) {
  // Descriptor 1's offset and length sit at 16 and 20.
  if (frame.size() < 24) return -1;
  const std::int32_t offset = Int32At(frame, 16);
  const std::int32_t length = Int32At(frame, 20);
  // The sign is checked before the cast, which would turn a negative offset into a huge one. An
  // offset of 24 needs a frame of at least 28 bytes.
  if (length != 4 || offset < 0 || static_cast<std::size_t>(offset) + 4 > frame.size()) return -1;
  return Int32At(frame, static_cast<std::size_t>(offset));
}

}  // namespace tarsel::testing
