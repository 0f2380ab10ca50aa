// The socket calls the library needs, with one meaning on every system.
// Only this folder knows which system it runs on.
#ifndef TARSEL_PLATFORM_SOCKET_API_H
#define TARSEL_PLATFORM_SOCKET_API_H

#include <cstdint>

struct sockaddr;

namespace tarsel::platform {

// A socket handle as wide as a pointer; all bits set means none.
using SocketHandle = std::uintptr_t;
constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};
constexpr int kSocketError = -1;
// inet_addr's "no address" value.
constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;

// An IPv4 socket address laid out as the system's own: family, port and
// address in network byte order, eight zero bytes.
struct alignas(4) Ipv4SocketAddress {
  unsigned char bytes[16];
};
constexpr int kIpv4SocketAddressSize = 16;

Ipv4SocketAddress MakeIpv4SocketAddress(std::uint32_t addressNetworkOrder, std::uint16_t port);
const sockaddr* AsSocketAddress(const Ipv4SocketAddress& address);

// Counted start and release of the system's socket library (version 1.1).
void StartSocketLibrary();
void ReleaseSocketLibrary();
// Starts not yet released by this library; tests read it.
int SocketLibraryStartCount();

SocketHandle OpenStreamSocket();
// True when connected; a connect interrupted by a signal is completed.
bool Connect(SocketHandle socket, const sockaddr* address, int length);

// Dotted decimal text to an address in network byte order, no name lookup;
// kNoAddress when the text is not one.
std::uint32_t ParseDottedAddress(const char* host);
// First IPv4 address of a name, safe to call from several threads at once.
bool ResolveIpv4(const char* host, std::uint32_t* addressNetworkOrder);

// One send or receive; a call interrupted by a signal is retried. send never
// raises SIGPIPE. Results as the system's: count, 0 on close, -1 on failure.
int SendSome(SocketHandle socket, const char* data, int length);
int ReceiveSome(SocketHandle socket, char* buffer, int length);
// A receive that takes only what has already arrived: the count, 0 on close,
// -1 on failure, kWouldBlock when nothing is there yet.
constexpr int kWouldBlock = -2;
int ReceiveReady(SocketHandle socket, char* buffer, int length);

enum class Direction { kRead, kWrite };
// Waits until the socket is ready: 1 ready, 0 time-out, -1 failure. Any
// descriptor value works, however many the process holds.
int WaitReady(SocketHandle socket, Direction direction, int seconds);
// SO_RCVTIMEO or SO_SNDTIMEO in milliseconds; the result is not reported.
void SetTimeoutOption(SocketHandle socket, Direction direction, int milliseconds);

void ShutdownBoth(SocketHandle socket);
void CloseSocket(SocketHandle socket);

}  // namespace tarsel::platform

#endif
