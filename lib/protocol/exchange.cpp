#include "protocol/exchange.h"

#include <algorithm>
#include <cstdint>

#include "protocol/byte_order.h"

namespace tarsel {
namespace {
// Room reserved once the declared length is known; beyond it the buffer
// grows only with the bytes that arrive, whatever a peer declares.
constexpr std::size_t kReserveBound = std::size_t{1} << 20;

// Doubles the room when a receive would not fit, but never past what the
// declared frame and one receive can need: a large frame ends in a buffer of
// about its own size, not up to twice that.
void GrowTowards(ByteBuffer& assembly, std::size_t declared) {
  const std::size_t chunk = RECEIVE_CHUNK_SIZE;
  if (assembly.capacity() - assembly.size() >= chunk) return;
  const std::size_t needed = assembly.size() + chunk;
  const std::size_t doubled = assembly.capacity() * 2;
  const std::size_t ceiling = declared + chunk;
  assembly.reserve(std::min(std::max(doubled, needed), ceiling));
}
}  // namespace

int SendFrame(SocketChannel& channel, const ByteBuffer& frame) {
  return channel.SendAll(frame.data(), static_cast<int>(frame.size()));
}

int ReceiveFrame(SocketChannel& channel, ByteBuffer& output, int waitSeconds) {
  ByteBuffer assembly;
  std::int64_t declared = 0;
  for (;;) {
    const int ready = channel.WaitReadable(waitSeconds);
    if (ready == 0) {
      channel.Disconnect();
      return EXCHANGE_TIMEOUT;
    }
    if (ready == -1) return EXCHANGE_SOCKET_ERROR;
    if (declared > 0) GrowTowards(assembly, static_cast<std::size_t>(declared));
    const int received = channel.ReceiveAppend(assembly);
    if (received <= 0) return received;
    const auto total = static_cast<std::int64_t>(assembly.size());
    if (total >= 4 && declared == 0) {
      declared = LoadInt32(assembly.data());
      if (declared > total) {
        assembly.reserve(static_cast<std::size_t>(declared) < kReserveBound
                             ? static_cast<std::size_t>(declared)
                             : kReserveBound);
      }
    }
    if (total == declared) {
      output.swap(assembly);
      return static_cast<int>(total);
    }
    if (total > declared) {
      channel.Disconnect();
      return EXCHANGE_BAD_PACKET;
    }
  }
}

}  // namespace tarsel
