// Why a request went unanswered, whichever layer below the exports found it:
// the one kind of failure they report, mapped to the RC_ codes in api/. What
// is only a state (a frame still coming, nothing arrived yet) is never one.
#ifndef TARSEL_PROTOCOL_FAILURE_H
#define TARSEL_PROTOCOL_FAILURE_H

namespace tarsel {

enum class Failure {
  kNone,
  kNoMemory,
  // The request could not be sent.
  kSend,
  // A frame cannot be laid out: over the frame limit or the count of
  // parameters.
  kFrameTooLarge,
  // A parameter's source could not say its size or give its bytes.
  kSourceFailed,
  // A receive failed.
  kReceive,
  // The peer ended the stream before the whole response.
  kClosed,
  // The response is not the response frame it should be.
  kBadPacket,
  // The ways a frame's bytes do not make the frame they declare.
  kDeclaredTooSmall,
  kDeclaredTooLarge,
  kPastTheEnd,
  // No byte came within the wait.
  kTimeout,
  // The wait itself failed.
  kSocketError,
  // Why a TLS session could not start, each told apart for the caller.
  // The file named by TARSEL_CA_FILE cannot be read or holds no certificate.
  kTlsTrustFile,
  // The system's TLS library is missing.
  kTlsUnavailable,
  kTlsHandshake,
  kTlsTimeout,
  kTlsUntrusted,
  // Expired or not yet valid.
  kTlsValidity,
  kTlsNameMismatch,
};

}  // namespace tarsel

#endif
