#include "connection/exchange.h"

#include "protocol/frame_assembler.h"

namespace tarsel {

int SendFrame(SocketChannel& channel, const ByteBuffer& frame, int waitSeconds) {
  channel.LimitSendStall(waitSeconds);
  const int sent = channel.SendAll(frame.data(), static_cast<int>(frame.size()));
  if (sent == -1) channel.Disconnect();
  return sent;
}

int ReceiveFrame(SocketChannel& channel, ByteBuffer& output, int waitSeconds) {
  FrameAssembler assembler;
  for (bool first = true;; first = false) {
    const int ready = channel.WaitReadable(waitSeconds);
    if (ready == 0) {
      channel.Disconnect();
      return EXCHANGE_TIMEOUT;
    }
    if (ready == -1) return EXCHANGE_SOCKET_ERROR;
    // A whole receive's room even near the frame's end, so that bytes beyond
    // it show up here rather than in the next exchange.
    const int received =
        channel.ReceiveSome(assembler.Room(RECEIVE_CHUNK_SIZE), RECEIVE_CHUNK_SIZE);
    if (received <= 0) return received;
    const FrameStatus status = assembler.Commit(static_cast<std::size_t>(received));
    if (status == FrameStatus::kComplete) {
      assembler.TakeFrame(output);
      return static_cast<int>(output.size());
    }
    // The length has always had to come whole in the first piece.
    if (status != FrameStatus::kNeedMore ||
        (first && static_cast<std::size_t>(received) < kLengthFieldSize)) {
      channel.Disconnect();
      return EXCHANGE_BAD_PACKET;
    }
  }
}

}  // namespace tarsel
