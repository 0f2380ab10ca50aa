/*
 * Defines six socket and lookup functions under their C library names, so that calls from the
 * linked program land here, are counted, and go on to the next definition. The counters and the
 * send limit are atomics shared by all threads. Counts only grow, so a caller takes one before and
 * one after and subtracts. The macro must come before the first include, because glibc's dlfcn.h
 * declares RTLD_NEXT only when it is set.
 */
#define _GNU_SOURCE
#include "unit/system_calls.h"

#include <dlfcn.h>
#include <netdb.h>
#include <poll.h>
#include <stdatomic.h>
#include <sys/socket.h>

typedef ssize_t (*SendCall)(int, const void*, size_t, int);
typedef int (*ShutdownCall)(int, int);
typedef int (*GetaddrinfoCall)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
typedef struct hostent* (*GethostbynameCall)(const char*);
typedef ssize_t (*RecvCall)(int, void*, size_t, int);
typedef int (*PollCall)(struct pollfd*, nfds_t, int);

static atomic_int counts[kTarselSystemCallCount];
static atomic_int sendLimit;

// The next definitions in the search order: the C library's, or a
// sanitizer's wrappers of them. Found before main, ahead of any thread.
static SendCall nextSend;
static ShutdownCall nextShutdown;
static GetaddrinfoCall nextGetaddrinfo;
static GethostbynameCall nextGethostbyname;
static RecvCall nextRecv;
static PollCall nextPoll;

// RTLD_NEXT starts the search after this object; an ordinary lookup could return the wrapper
// itself, which would then call itself without end.
__attribute__((constructor)) static void FindNextDefinitions(void) {
  nextSend = (SendCall)dlsym(RTLD_NEXT, "send");
  nextShutdown = (ShutdownCall)dlsym(RTLD_NEXT, "shutdown");
  nextGetaddrinfo = (GetaddrinfoCall)dlsym(RTLD_NEXT, "getaddrinfo");
  nextGethostbyname = (GethostbynameCall)dlsym(RTLD_NEXT, "gethostbyname");
  nextRecv = (RecvCall)dlsym(RTLD_NEXT, "recv");
  nextPoll = (PollCall)dlsym(RTLD_NEXT, "poll");
}

int TarselSystemCallCount(enum TarselSystemCall call) {
  return atomic_load(&counts[call]);
}

void TarselLimitSend(int bytes) {
  atomic_store(&sendLimit, bytes);
}

ssize_t send(int fd, const void* data, size_t length, int flags) {
  // Counted before the call is passed on, so failed sends count too.
  atomic_fetch_add(&counts[kTarselSend], 1);
  const int limit = atomic_load(&sendLimit);
  // With a limit of 6000, a send of 10000 passes on 6000 and the caller must send the other 4000
  // itself. Testing for a positive limit first keeps a negative one from turning into a huge
  // size_t.
  if (limit > 0 && length > (size_t)limit) length = (size_t)limit;
  return nextSend(fd, data, length, flags);
}

int shutdown(int fd, int how) {
  atomic_fetch_add(&counts[kTarselShutdown], 1);
  return nextShutdown(fd, how);
}

int getaddrinfo(const char* name, const char* service, const struct addrinfo* hints,
                struct addrinfo** found) {
  atomic_fetch_add(&counts[kTarselGetaddrinfo], 1);
  return nextGetaddrinfo(name, service, hints, found);
}

struct hostent* gethostbyname(const char* name) {
  atomic_fetch_add(&counts[kTarselGethostbyname], 1);
  return nextGethostbyname(name);
}

ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  atomic_fetch_add(&counts[kTarselRecv], 1);
  return nextRecv(fd, buffer, length, flags);
}

int poll(struct pollfd* entries, nfds_t count, int timeout) {
  atomic_fetch_add(&counts[kTarselPoll], 1);
  return nextPoll(entries, count, timeout);
}
