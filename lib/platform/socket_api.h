// The socket calls the library needs, with one meaning on every system.
// Only this folder knows which system it runs on.
#ifndef TARSEL_PLATFORM_SOCKET_API_H
#define TARSEL_PLATFORM_SOCKET_API_H

#include <cstdint>

#include "protocol/failure.h"

struct sockaddr;

namespace tarsel::platform {

// A socket handle as wide as a pointer; all bits set means none.
using SocketHandle = std::uintptr_t;
constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};
// inet_addr's "no address" value.
constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;

// An IPv4 or IPv6 socket address laid out as the system's own, with its
// family and its length.
struct alignas(8) SocketAddress {
  unsigned char bytes[28];
  int length = 0;
  int family = 0;
};
// The most addresses of one name that a connect tries.
constexpr int kMaxHostAddresses = 8;

SocketAddress MakeIpv4SocketAddress(std::uint32_t addressNetworkOrder, std::uint16_t port);
const sockaddr* AsSocketAddress(const SocketAddress& address);
int Ipv4Family();

// Counted start and release of the system's socket library (version 1.1).
void StartSocketLibrary();
void ReleaseSocketLibrary();
// Starts not yet released by this library; tests read it.
int SocketLibraryStartCount();

// A blocking stream socket of the family (Ipv4Family() or an address's).
SocketHandle OpenStreamSocket(int family);
// True when connected within `milliseconds`; the socket is blocking again
// after, and a failed one is fit only to be closed.
bool Connect(SocketHandle socket, const SocketAddress& address, int milliseconds);

// Dotted decimal text to an address in network byte order, no name lookup;
// kNoAddress when the text is not one.
std::uint32_t ParseDottedAddress(const char* host);
// The stream addresses of a name or numeric IPv6 or IPv4 text, IPv6 and IPv4
// in the system's order, at most kMaxHostAddresses: their count, 0 when it
// has none. Safe to call from several threads at once.
int ResolveHost(const char* host, std::uint16_t port, SocketAddress* addresses);

// What one receive brought: `count` bytes with kNone, or none with kClosed
// when the peer has ended the stream or kReceive when the receive failed.
// For a receive that must not wait, none with kNone means that nothing had
// arrived yet: a state to wait on, not a failure.
struct Received {
  int count = 0;
  Failure failure = Failure::kNone;
};

// Every byte, in as many sends as it takes: kNone, or kSend when a send
// failed or the peer took no byte for the send time-out. Never raises SIGPIPE.
Failure SendAll(SocketHandle socket, const char* data, int length);
// One receive of at most `length` bytes; a call interrupted by a signal is
// retried.
Received ReceiveSome(SocketHandle socket, char* buffer, int length);
// A receive that takes only what has already arrived.
Received ReceiveReady(SocketHandle socket, char* buffer, int length);

enum class Direction { kRead, kWrite };
// Waits until the socket is ready: kNone, kTimeout, or kSocketError when the
// wait failed. Any descriptor value works, however many the process holds.
Failure WaitReady(SocketHandle socket, Direction direction, int seconds);
// The same in milliseconds.
Failure WaitReadyWithin(SocketHandle socket, Direction direction, int milliseconds);
// SO_RCVTIMEO or SO_SNDTIMEO in milliseconds; the result is not reported.
void SetTimeoutOption(SocketHandle socket, Direction direction, int milliseconds);

void ShutdownBoth(SocketHandle socket);
void CloseSocket(SocketHandle socket);

}  // namespace tarsel::platform

#endif
