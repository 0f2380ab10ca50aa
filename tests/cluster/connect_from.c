/*
 * Defines connect itself, so the program's calls land here, get a source address bound if they
 * match the stored target, and then go on to the next definition in search order.
 */
#define _GNU_SOURCE
#include "cluster/connect_from.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdatomic.h>
#include <sys/socket.h>

typedef int (*ConnectCall)(int, const struct sockaddr*, socklen_t);

// The C library's connect, or a sanitizer's wrapper of it; found before
// main, ahead of any thread.
static ConnectCall nextConnect;
// Both values are kept in network byte order, ready to compare with or copy into a sockaddr_in;
// port 0, the initial value, matches nothing.
static atomic_uint sourceAddress;
static atomic_ushort targetPort;

__attribute__((constructor)) static void FindNextConnect(void) {
  // RTLD_NEXT skips the definition below, which would otherwise call itself without end.
  nextConnect = (ConnectCall)dlsym(RTLD_NEXT, "connect");
}

void TarselConnectFrom(const char* source, unsigned short port) {
  struct in_addr address = {0};
  inet_pton(AF_INET, source, &address);
  atomic_store(&sourceAddress, address.s_addr);
  // Stored last, so that when starting from port 0 a thread that sees the port also sees its
  // source address.
  atomic_store(&targetPort, htons(port));
}

int connect(int fd, const struct sockaddr* address, socklen_t length) {
  const unsigned short port = atomic_load(&targetPort);
  if (port != 0 && address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in)) {
    const struct sockaddr_in* target = (const struct sockaddr_in*)address;
    if (target->sin_port == port && target->sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
      struct sockaddr_in source = {0};
      source.sin_family = AF_INET;
      source.sin_addr.s_addr = atomic_load(&sourceAddress);
      // The source port stays 0, so the system picks a free one; a failed bind ends the call with
      // bind's errno.
      if (bind(fd, (const struct sockaddr*)&source, sizeof source) != 0) return -1;
    }
  }
  return nextConnect(fd, address, length);
}
