// A handle is the pointer to its connection's channel, whichever transport
// that channel is.
#ifndef TARSEL_API_HANDLE_H
#define TARSEL_API_HANDLE_H

#include "TarselServer_c.h"
#include "transport/socket_channel.h"

namespace tarsel {

inline SocketChannel* ChannelOf(PKIServerHandle handle) {
  return reinterpret_cast<SocketChannel*>(handle);
}

inline PKIServerHandle HandleOf(SocketChannel* channel) {
  return reinterpret_cast<PKIServerHandle>(channel);
}

}  // namespace tarsel

#endif
