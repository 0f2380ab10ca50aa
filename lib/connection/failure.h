// Why a request went unanswered, whichever layer below the exports found it:
// the one kind of failure they report, mapped to the RC_ codes in api/.
#ifndef TARSEL_CONNECTION_FAILURE_H
#define TARSEL_CONNECTION_FAILURE_H

namespace tarsel {

enum class Failure {
  kNone,
  kNoMemory,
  // The request could not be laid out, read from its file or sent.
  kSend,
  // The peer closed before the whole response, or a receive failed.
  kReceive,
  // The response's bytes do not make the frame they declare, or that frame
  // is not a response.
  kBadPacket,
  // No byte came within the wait.
  kTimeout,
  // The wait itself failed.
  kSocketError,
};

}  // namespace tarsel

#endif
