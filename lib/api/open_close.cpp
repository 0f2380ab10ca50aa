#include <new>
#include <string_view>

#include "TarselServer_c.h"
#include "api/client_error_text.h"
#include "api/handle.h"
#include "api/open_connection.h"
#include "api/server_address.h"
#include "platform/socket_api.h"
#include "transport/tcp_socket_channel.h"
#include "transport/tls_socket_channel.h"

using namespace tarsel;

namespace {

// With the code's own text unless `text` says more.
int FailOpen(int code, PKIServerHandle* handlePtr, char* errorBuffer, std::string_view text = {}) {
  if (handlePtr != nullptr) *handlePtr = nullptr;
  WriteClientText(text.empty() ? ClientErrorTextOf(code) : text, errorBuffer);
  return code;
}

// Destroys the channel and gives back the socket library start of its open.
void Release(SocketChannel* channel) {
  delete channel;
  platform::ReleaseSocketLibrary();
}

}  // namespace

namespace tarsel {

int OpenConnection(const char* serverAddress, int waitSeconds, PKIServerHandle* handlePtr,
                   char* errorBuffer, OpenExchange exchange, void* context) {
  ServerAddress address;
  if (serverAddress == nullptr || handlePtr == nullptr ||
      !ParseServerAddress(serverAddress, &address)) {
    return FailOpen(RC_BAD_ARGUMENT, handlePtr, errorBuffer);
  }
  platform::StartSocketLibrary();
  TlsSocketChannel* tls = nullptr;
  SocketChannel* channel = nullptr;
  if (address.tls) {
    channel = tls = new (std::nothrow) TlsSocketChannel();
  } else {
    channel = new (std::nothrow) TcpSocketChannel();
  }
  if (channel == nullptr) {
    platform::ReleaseSocketLibrary();
    return FailOpen(RC_NO_MEMORY, handlePtr, errorBuffer);
  }
  if (!channel->CreateSocket()) {
    Release(channel);
    return FailOpen(RC_SOCKET_CREATE, handlePtr, errorBuffer);
  }
  if (!channel->ConnectHost(address.host, address.port, waitSeconds)) {
    Release(channel);
    return FailOpen(RC_CONNECT, handlePtr, errorBuffer);
  }
  if (tls != nullptr) {
    const Failure failure = tls->StartTls(address.host, waitSeconds);
    if (failure != Failure::kNone) {
      Release(channel);
      return FailOpen(ResultCodeOf(failure), handlePtr, errorBuffer, FailureTextOf(failure));
    }
  }
  *handlePtr = HandleOf(channel);
  const int result = exchange(*handlePtr, context);
  if (result != RC_OK) {
    Release(channel);
    *handlePtr = nullptr;
  }
  return result;
}

void CloseConnection(PKIServerHandle* handlePtr) {
  if (handlePtr == nullptr || *handlePtr == nullptr) return;
  SocketChannel* channel = ChannelOf(*handlePtr);
  *handlePtr = nullptr;
  Release(channel);
}

}  // namespace tarsel
