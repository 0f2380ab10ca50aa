// A stand-in for connect, linked into one test program: connections to one
// loopback port leave from another loopback address, so that a client of
// the library, which always lets the system choose, is another peer.
#ifndef TARSEL_TESTS_CLUSTER_CONNECT_FROM_H
#define TARSEL_TESTS_CLUSTER_CONNECT_FROM_H

#ifdef __cplusplus
extern "C" {
#endif

// Every later IPv4 connect to `port` on 127.0.0.1 binds to `source` (e.g.
// "127.0.0.2") first; other connects are left alone. Port 0 stops it.
void TarselConnectFrom(const char* source, unsigned short port);

#ifdef __cplusplus
}
#endif

#endif
