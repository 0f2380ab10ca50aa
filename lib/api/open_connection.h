// The open of SOF_OpenPKIServer, shared with the C++ client, which needs the
// server's answer to the open exchange in a buffer of its own size.
#ifndef TARSEL_API_OPEN_CONNECTION_H
#define TARSEL_API_OPEN_CONNECTION_H

#include "TarselServer_c.h"

namespace tarsel {

// Runs the open exchange on a connected handle; returns its result code.
using OpenExchange = int (*)(PKIServerHandle handle, void* context);

// Parses the address, starts the socket library, connects, for a "tls://"
// address handshakes and verifies the server (each wait at most
// `waitSeconds`; a failure is RC_CONNECT with a text saying why), and runs
// `exchange`. A client failure before the exchange has its text in
// errorBuffer; the exchange writes its own. On any failure the connection is
// closed and *handlePtr is NULL.
int OpenConnection(const char* serverAddress, int waitSeconds, PKIServerHandle* handlePtr,
                   char* errorBuffer, OpenExchange exchange, void* context);
// Closes an open connection and sets *handlePtr to NULL; NULL or an emptied
// variable is left alone.
void CloseConnection(PKIServerHandle* handlePtr);

}  // namespace tarsel

#endif
