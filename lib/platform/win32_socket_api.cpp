#include <winsock2.h>

#include <atomic>

#include "platform/socket_api.h"

namespace tarsel::platform {
namespace {

constexpr WORD kSocketLibraryVersion = MAKEWORD(1, 1);

// Starts not yet released, as the library counts them beside the system.
std::atomic<int> startCount{0};
// Starts that WSAStartup refused: their releases must not call WSACleanup,
// or they would give back a start that belongs to the application.
std::atomic<int> refusedStarts{0};

SOCKET Native(SocketHandle socket) {
  return static_cast<SOCKET>(socket);
}

Received ReceivedOf(int received) {
  if (received > 0) return {received, Failure::kNone};
  return {0, received == 0 ? Failure::kClosed : Failure::kReceive};
}

bool TakeRefusedStart() {
  int refused = refusedStarts.load();
  while (refused > 0) {
    if (refusedStarts.compare_exchange_weak(refused, refused - 1)) return true;
  }
  return false;
}

}  // namespace

static_assert(INVALID_SOCKET == static_cast<SOCKET>(kInvalidSocket), "one invalid socket value");
static_assert(INADDR_NONE == kNoAddress, "one no-address value");

void StartSocketLibrary() {
  ++startCount;
  WSADATA data;
  if (WSAStartup(kSocketLibraryVersion, &data) != 0) ++refusedStarts;
}

void ReleaseSocketLibrary() {
  --startCount;
  if (!TakeRefusedStart()) WSACleanup();
}

int SocketLibraryStartCount() {
  return startCount.load();
}

SocketHandle OpenStreamSocket(int family) {
  const SOCKET socket = ::socket(family, SOCK_STREAM, 0);
  if (socket == INVALID_SOCKET) return kInvalidSocket;
  // Like SOCK_CLOEXEC on POSIX: child processes of the caller do not keep
  // the connection alive.
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(socket);
}

bool Connect(SocketHandle socket, const SocketAddress& address, int milliseconds) {
  // Non-blocking for the connect only, so that its wait has a bound.
  u_long nonBlocking = 1;
  if (::ioctlsocket(Native(socket), FIONBIO, &nonBlocking) == SOCKET_ERROR) return false;
  bool connected = ::connect(Native(socket), AsSocketAddress(address), address.length) == 0;
  if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
    // A refused connect shows in the exception set, not the write set.
    fd_set writeSet;
    fd_set failSet;
    FD_ZERO(&writeSet);
    FD_ZERO(&failSet);
    FD_SET(Native(socket), &writeSet);
    FD_SET(Native(socket), &failSet);
    timeval limit{};
    limit.tv_sec = milliseconds > 0 ? milliseconds / 1000 : 0;
    limit.tv_usec = milliseconds > 0 ? (milliseconds % 1000) * 1000 : 0;
    int error = 0;
    int size = sizeof error;
    connected = ::select(0, nullptr, &writeSet, &failSet, &limit) == 1 &&
                FD_ISSET(Native(socket), &writeSet) &&
                ::getsockopt(Native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                             &size) == 0 &&
                error == 0;
  }
  u_long blocking = 0;
  return ::ioctlsocket(Native(socket), FIONBIO, &blocking) != SOCKET_ERROR && connected;
}

Failure SendAll(SocketHandle socket, const char* data, int length) {
  // A blocking send may return only once all of it is taken, and a send
  // time-out fails it whole: pieces this size let a slow peer that keeps
  // reading show progress within the time-out.
  constexpr int kMostPerSend = 64 * 1024;
  while (length != 0) {
    const int sent = ::send(Native(socket), data, length < kMostPerSend ? length : kMostPerSend, 0);
    if (sent <= 0) return Failure::kSend;
    data += sent;
    length -= sent;
  }
  return Failure::kNone;
}

Received ReceiveSome(SocketHandle socket, char* buffer, int length) {
  return ReceivedOf(::recv(Native(socket), buffer, length, 0));
}

Received ReceiveReady(SocketHandle socket, char* buffer, int length) {
  // Winsock has no per-call non-blocking flag; a receive of no more than the
  // bytes already queued never waits.
  u_long queued = 0;
  if (::ioctlsocket(Native(socket), FIONREAD, &queued) == SOCKET_ERROR) {
    return {0, Failure::kReceive};
  }
  if (queued == 0) return {};
  const int count = queued < static_cast<u_long>(length) ? static_cast<int>(queued) : length;
  return ReceivedOf(::recv(Native(socket), buffer, count, 0));
}

Failure WaitReady(SocketHandle socket, Direction direction, int seconds) {
  return WaitReadyWithin(socket, direction, seconds > 0 ? seconds * 1000 : 0);
}

Failure WaitReadyWithin(SocketHandle socket, Direction direction, int milliseconds) {
  // A Windows fd_set is a list of handles, not a bit map: any handle value
  // fits, and the first argument of select is ignored.
  fd_set set;
  FD_ZERO(&set);
  FD_SET(Native(socket), &set);
  timeval limit{};
  if (milliseconds > 0) {
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = milliseconds % 1000 * 1000;
  }
  fd_set* readSet = direction == Direction::kRead ? &set : nullptr;
  fd_set* writeSet = direction == Direction::kWrite ? &set : nullptr;
  const int ready = ::select(0, readSet, writeSet, nullptr, &limit);
  if (ready == 0) return Failure::kTimeout;
  return ready > 0 ? Failure::kNone : Failure::kSocketError;
}

void SetTimeoutOption(SocketHandle socket, Direction direction, int milliseconds) {
  const DWORD value = static_cast<DWORD>(milliseconds);
  const int option = direction == Direction::kRead ? SO_RCVTIMEO : SO_SNDTIMEO;
  ::setsockopt(Native(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
               sizeof value);
}

void ShutdownBoth(SocketHandle socket) {
  ::shutdown(Native(socket), SD_BOTH);
}

void CloseSocket(SocketHandle socket) {
  ::closesocket(Native(socket));
}

}  // namespace tarsel::platform
