// Counting stand-ins for a few system calls, linked into one test program:
// they show which calls the library makes, and can cut a send short the way
// a full socket buffer does.
#ifndef TARSEL_TESTS_UNIT_SYSTEM_CALLS_H
#define TARSEL_TESTS_UNIT_SYSTEM_CALLS_H

#ifdef __cplusplus
extern "C" {
#endif

enum TarselSystemCall {
  kTarselSend,
  kTarselShutdown,
  kTarselGetaddrinfo,
  kTarselGethostbyname,
  kTarselRecv,
  kTarselPoll,
  kTarselSystemCallCount
};

// Calls made so far, by this process's every thread.
int TarselSystemCallCount(enum TarselSystemCall call);
// Every later send takes at most `bytes` (0: no limit).
void TarselLimitSend(int bytes);

#ifdef __cplusplus
}
#endif

#endif
