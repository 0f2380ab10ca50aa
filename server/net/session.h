// One client connection on one event loop: reads a whole frame under the
// frame and idle time-outs and the rate floor, has it worked on (here when
// small, by the worker pool when large), writes the response, and goes on.
// It knows bytes and streams, never OpenSSL: a TLS stream runs its
// handshake first. Before both comes the PROXY header of a listed proxy,
// which names the client the session then stands for.
#ifndef TARSEL_SERVER_NET_SESSION_H
#define TARSEL_SERVER_NET_SESSION_H

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "net/frame_buffer.h"
#include "net/proxy_preface.h"
#include "net/rate_floor.h"
#include "net/session_stream.h"
#include "net/streamed_request.h"
#include "protocol/frame_assembler.h"
#include "router.h"

namespace tarsel::server {

struct Limits {
  std::uint64_t maxFrame;
  std::chrono::seconds idleTimeout;
  std::chrono::seconds frameTimeout;
  // From accept to a successful open, however the bytes trickle in.
  std::chrono::seconds openTimeout;
  // The floor under a frame's and an answer's pace (rate_floor.h).
  std::uint64_t minRate;
  std::chrono::seconds minRateWindow;
};

class SessionOwner {
 public:
  virtual ~SessionOwner() = default;
  // Called once, on the session's loop, when the open succeeds.
  virtual void SessionOpened(class Session* session) = 0;
  virtual void SessionEnded(class Session* session) = 0;
  virtual bool Stopping() const = 0;
  // Called on the session's loop for each open refused for its token: how
  // long the refusal's answer waits.
  virtual std::chrono::milliseconds OpenRefused(const std::string& peer,
                                                const asio::ip::address& address) = 0;
  // Whether a connection from `address` begins with a PROXY header.
  virtual bool FromProxy(const asio::ip::address& address) const = 0;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(SessionStream socket, const Router& router, asio::thread_pool& workers,
          const Limits& limits, FrameBudget& budget, SessionOwner& owner);

  // Both may be called from any thread.
  void Start();
  // Ends the connection now unless a request is being worked on, which then
  // finishes and is answered first.
  void StopWhenIdle();
  // Ends the connection now if it has not opened and is not opening: its
  // place goes to a newer one.
  void GiveWayUnopened();

 private:
  void ReadPreface();
  void OnPreface(ProxyPreface::Outcome outcome);
  void Handshake();
  void ReadMore();
  void OnRead(const asio::error_code& error, std::size_t count);
  // A frame whose file goes to its sink as it comes (streamed_request.h).
  bool StartStreaming();
  void ReadStreamed();
  void OnStreamedRead(const asio::error_code& error, std::size_t count);
  void ArmTimer(std::chrono::seconds timeout);
  void WaitForTimer();
  void DisarmTimer();
  // What a read or write that completes does first: false when the session
  // was closed meanwhile or the error closes it now.
  bool GoesOnAfter(const asio::error_code& error);
  void OnTimer(const asio::error_code& error, std::uint64_t generation);
  void Dispatch();
  void Respond(Outcome outcome, std::chrono::steady_clock::time_point started);
  void WriteMore();
  // Sends a refused open's answer once the owner's delay for its address
  // is over, holding no thread meanwhile.
  void AnswerRefusedOpen();
  // Sends a refusal of the frame being read, then drops up to `unread`
  // more bytes of it before closing.
  void Refuse(std::string response, std::uint64_t unread);
  void Discard(std::uint64_t unread);
  void Close();

  SessionStream socket_;
  asio::steady_timer timer_;
  const Router& router_;
  asio::thread_pool& workers_;
  Limits limits_;
  SessionOwner& owner_;
  Connection connection_;
  std::string peer_;
  asio::ip::address peerAddress_;
  ProxyPreface preface_;
  asio::steady_timer refusalDelay_;
  bool delayingRefusal_ = false;
  FrameBuffer frame_;
  // Budget for a large request's work, then for its answer until it is sent.
  AnswerReservation answer_;
  // Judges the declared length and puts the frame together in frame_.
  FrameAssembler assembler_;
  // The frame being read past its file's sink, when it is one; the
  // assembler then starts anew.
  std::unique_ptr<StreamedRequest> streamed_;
  // Watches the frame being read, then the answer being written.
  RateFloor rate_;
  // When the read or write being waited on stalls too long; max when none is.
  std::chrono::steady_clock::time_point stallDeadline_ =
      std::chrono::steady_clock::time_point::max();
  // The nearer of that and the rate floor's next check.
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  const std::chrono::steady_clock::time_point openDeadline_;
  // When the frame being read sent its first byte.
  std::chrono::steady_clock::time_point frameStarted_;
  bool openedSeen_ = false;
  bool readingProxyHeader_ = false;
  bool handshaking_ = false;
  bool timerWaiting_ = false;
  // Tells the wait in force from one replaced by a nearer deadline.
  std::uint64_t timerGeneration_ = 0;
  // The answer being written: response_, or the frame's first bytes when
  // it was written over the request.
  std::string response_;
  std::string_view responseBytes_;
  std::size_t written_ = 0;
  bool closeAfterWrite_ = false;
  bool writing_ = false;
  bool busy_ = false;
  bool closed_ = false;
};

}  // namespace tarsel::server

#endif
