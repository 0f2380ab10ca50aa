// A handle is the pointer to its connection's channel.
#ifndef TARSEL_API_HANDLE_H
#define TARSEL_API_HANDLE_H

#include "TarselServer_c.h"
#include "transport/socket_channel.h"

namespace tarsel {

inline TcpSocketChannel* ChannelOf(PKIServerHandle handle) {
  return reinterpret_cast<TcpSocketChannel*>(handle);
}

inline PKIServerHandle HandleOf(TcpSocketChannel* channel) {
  return reinterpret_cast<PKIServerHandle>(channel);
}

}  // namespace tarsel

#endif
