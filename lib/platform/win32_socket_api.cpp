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

bool TakeRefusedStart() {
  int refused = refusedStarts.load();
  while (refused > 0) {
    if (refusedStarts.compare_exchange_weak(refused, refused - 1)) return true;
  }
  return false;
}

}  // namespace

static_assert(INVALID_SOCKET == static_cast<SOCKET>(kInvalidSocket), "one invalid socket value");
static_assert(SOCKET_ERROR == kSocketError, "one socket error value");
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

SocketHandle OpenStreamSocket() {
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket == INVALID_SOCKET) return kInvalidSocket;
  // Like SOCK_CLOEXEC on POSIX: child processes of the caller do not keep
  // the connection alive.
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(socket);
}

bool Connect(SocketHandle socket, const sockaddr* address, int length) {
  return ::connect(Native(socket), address, length) != SOCKET_ERROR;
}

int SendSome(SocketHandle socket, const char* data, int length) {
  return ::send(Native(socket), data, length, 0);
}

int ReceiveSome(SocketHandle socket, char* buffer, int length) {
  return ::recv(Native(socket), buffer, length, 0);
}

int ReceiveReady(SocketHandle socket, char* buffer, int length) {
  // Winsock has no per-call non-blocking flag; a receive of no more than the
  // bytes already queued never waits.
  u_long queued = 0;
  if (::ioctlsocket(Native(socket), FIONREAD, &queued) == SOCKET_ERROR) return kSocketError;
  if (queued == 0) return kWouldBlock;
  const int count = queued < static_cast<u_long>(length) ? static_cast<int>(queued) : length;
  return ::recv(Native(socket), buffer, count, 0);
}

int WaitReady(SocketHandle socket, Direction direction, int seconds) {
  // A Windows fd_set is a list of handles, not a bit map: any handle value
  // fits, and the first argument of select is ignored.
  fd_set set;
  FD_ZERO(&set);
  FD_SET(Native(socket), &set);
  timeval limit{};
  limit.tv_sec = seconds > 0 ? seconds : 0;
  fd_set* readSet = direction == Direction::kRead ? &set : nullptr;
  fd_set* writeSet = direction == Direction::kWrite ? &set : nullptr;
  return ::select(0, readSet, writeSet, nullptr, &limit);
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
