#include "net/session.h"

#include <algorithm>
#include <thread>

#include "metrics.h"
#include "protocol/operations.h"
#include "request_log.h"

namespace tarsel::server {
namespace {
constexpr std::size_t kFrameStep = 64 * 1024;
// The open carries a token: a frame larger than this from a connection that
// has not opened is no client's.
constexpr std::uint64_t kUnopenedFrameLimit = 64 * 1024;
// Requests up to this size are worked on by their loop's thread: a hand-over
// to a worker and back would cost more than most of them.
constexpr std::size_t kHandOffSize = 64 * 1024;

FrameLimits FrameLimitsFor(bool opened, std::uint64_t maxFrame) {
  const std::uint64_t largest = opened ? maxFrame : std::min(maxFrame, kUnopenedFrameLimit);
  return {HeaderSize(1), static_cast<std::size_t>(largest)};
}

// The peer of a connection reset before its address could be read.
constexpr char kPeerGone[] = "?";

std::string PeerText(const asio::ip::address& address, std::uint16_t port) {
  return address.to_string() + ":" + std::to_string(port);
}
}  // namespace

Session::Session(SessionStream socket, const Router& router, asio::thread_pool& workers,
                 const Limits& limits, FrameBudget& budget, SessionOwner& owner)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      router_(router),
      workers_(workers),
      limits_(limits),
      owner_(owner),
      connection_(router.NewConnection()),
      refusalDelay_(socket_.get_executor()),
      frame_(budget),
      answer_(budget),
      assembler_(FrameLimitsFor(false, limits.maxFrame), frame_),
      rate_(limits.minRate, limits.minRateWindow),
      openDeadline_(std::chrono::steady_clock::now() + limits.openTimeout) {
  asio::error_code error;
  const auto remote = socket_.remote_endpoint(error);
  peer_ = error ? kPeerGone : PeerText(remote.address(), remote.port());
  if (!error) peerAddress_ = remote.address();
  socket_.set_option(asio::ip::tcp::no_delay(true), error);
}

void Session::Start() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->ReadPreface(); });
}

// A proxy's header comes under the open's deadline, as a handshake does.
// Without one, the first bytes are the handshake's or the open's, and wait
// as those do.
void Session::ReadPreface() {
  // Gone already, as HAProxy's health checks are by now: no one is left to
  // answer, and whether it was a proxy cannot be told, so no line either.
  if (peer_ == kPeerGone) {
    Close();
    return;
  }
  const bool fromProxy = owner_.FromProxy(peerAddress_);
  readingProxyHeader_ = fromProxy;
  handshaking_ = !fromProxy && socket_.IsTls();
  ArmTimer(fromProxy || handshaking_ ? limits_.openTimeout : limits_.idleTimeout);
  preface_.Start(socket_.socket(), fromProxy,
                 [self = shared_from_this()](ProxyPreface::Outcome outcome) {
                   self->OnPreface(std::move(outcome));
                 });
}

void Session::OnPreface(ProxyPreface::Outcome outcome) {
  if (closed_) return;
  readingProxyHeader_ = false;
  handshaking_ = false;
  DisarmTimer();
  if (outcome.error) {
    Close();
    return;
  }
  if (!outcome.refusal.empty()) {
    LogEvent("peer=" + peer_ + " " + outcome.refusal + "; connection closed", LogLevel::kWarn);
    Close();
    return;
  }
  if (outcome.client) {
    peer_ = PeerText(outcome.client->address, outcome.client->port);
    peerAddress_ = outcome.client->address;
  }
  if (socket_.IsTls()) {
    Handshake();
  } else {
    ReadMore();
  }
}

// Under the open's deadline, counted from accept: a stalled handshake holds
// its place no longer than a stalled open. A failed one never reaches the
// router.
void Session::Handshake() {
  handshaking_ = true;
  ArmTimer(limits_.openTimeout);
  socket_.AsyncHandshake([self = shared_from_this()](const asio::error_code& error) {
    if (self->closed_) return;
    self->handshaking_ = false;
    self->DisarmTimer();
    if (error) {
      LogEvent("peer=" + self->peer_ + " TLS handshake failed: " + error.message() +
               "; connection closed");
      self->Close();
      return;
    }
    self->ReadMore();
  });
}

void Session::StopWhenIdle() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    // A held refusal is sent now: a stop does not wait out its delay.
    self->refusalDelay_.cancel();
    if (!self->busy_) self->Close();
  });
}

void Session::GiveWayUnopened() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    // One whose refusal is held gives way too, or a flood of them would.
    if ((self->busy_ && !self->delayingRefusal_) || self->closed_ || self->connection_.opened) {
      return;
    }
    LogEvent("peer=" + self->peer_ +
             " not opened, its place given to a newer connection; connection closed");
    self->Close();
  });
}

// Reads only what the frame still wants, so nothing of a next request is
// taken early, and in steps, so that its room grows with the bytes that come
// and a length alone holds no memory, however large. The timer is the idle
// one before the first byte of a frame and the stall one after it.
void Session::ReadMore() {
  if (closed_) return;
  const std::size_t received = assembler_.bytes().size();
  if (owner_.Stopping() && received == 0) {
    Close();
    return;
  }
  const std::size_t wanted = std::min(assembler_.Wanted(), kFrameStep);
  char* into = assembler_.Room(wanted);
  if (into == nullptr) {
    const auto declared = static_cast<std::size_t>(assembler_.declared());
    LogEvent("peer=" + peer_ + " frame of " + std::to_string(declared) +
             " bytes over the frame memory left or its share of it; connection closed");
    Refuse(router_.FailureResponse(kRcInternal, "frame memory in use up to its limit"),
           declared - received);
    return;
  }
  ArmTimer(received == 0 ? limits_.idleTimeout : limits_.frameTimeout);
  socket_.async_read_some(
      asio::buffer(into, wanted),
      [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
        self->OnRead(error, count);
      });
}

// The deadline moves with every read and write; the timer is set again only
// when the deadline comes nearer than its expiry, since each setting costs a
// system call. A later deadline is found when the timer wakes.
void Session::ArmTimer(std::chrono::seconds timeout) {
  stallDeadline_ = std::chrono::steady_clock::now() + timeout;
  // Bytes that trickle in do not hold off the open's deadline.
  if (!connection_.opened) stallDeadline_ = std::min(stallDeadline_, openDeadline_);
  deadline_ = std::min(stallDeadline_, rate_.CheckAt());
  if (timerWaiting_ && timer_.expiry() <= deadline_) return;
  timer_.expires_at(deadline_);
  WaitForTimer();
}

void Session::WaitForTimer() {
  timerWaiting_ = true;
  const std::uint64_t generation = ++timerGeneration_;
  timer_.async_wait([self = shared_from_this(), generation](const asio::error_code& error) {
    self->OnTimer(error, generation);
  });
}

void Session::DisarmTimer() {
  stallDeadline_ = std::chrono::steady_clock::time_point::max();
  deadline_ = stallDeadline_;
}

bool Session::GoesOnAfter(const asio::error_code& error) {
  if (closed_) return false;
  DisarmTimer();
  if (error) {
    Close();
    return false;
  }
  return true;
}

// Watching only while the session waits on its socket, never while a worker
// has the request.
void Session::OnTimer(const asio::error_code& error, std::uint64_t generation) {
  // A wait replaced by a nearer one.
  if (generation != timerGeneration_) return;
  timerWaiting_ = false;
  if (error || closed_ || deadline_ == std::chrono::steady_clock::time_point::max()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline_ && now < stallDeadline_) {
    // The rate floor's window ended first.
    if (!rate_.Passes(now)) {
      LogEvent("peer=" + peer_ +
               (writing_ ? " answer read below the minimum rate"
                         : " frame sent below the minimum rate") +
               ", connection closed");
      Close();
      return;
    }
    deadline_ = std::min(stallDeadline_, rate_.CheckAt());
  }
  if (now < deadline_) {
    timer_.expires_at(deadline_);
    WaitForTimer();
    return;
  }
  const char* what = readingProxyHeader_ ? " PROXY header not completed in time"
                     : handshaking_      ? " TLS handshake not completed in time"
                     : !connection_.opened && stallDeadline_ == openDeadline_
                         ? " open not completed in time"
                     : writing_                                 ? " answer not read"
                     : assembler_.bytes().empty() && !streamed_ ? " idle time-out"
                                                                : " frame stalled";
  LogEvent("peer=" + peer_ + what + ", connection closed");
  Close();
}

void Session::OnRead(const asio::error_code& error, std::size_t count) {
  if (!GoesOnAfter(error)) return;
  if (assembler_.bytes().empty()) frameStarted_ = std::chrono::steady_clock::now();
  rate_.Moved(count);
  const FrameState state = assembler_.Commit(count);
  const std::int32_t declared = assembler_.declared();
  // Refused from the length, before anything is allocated for the rest.
  const std::uint64_t unread = declared > 4 ? static_cast<std::uint64_t>(declared) - 4 : 0;
  if (assembler_.failure() == Failure::kDeclaredTooSmall) {
    Refuse(router_.FailureResponse(kRcMalformedRequest, "declared length too small"), unread);
    return;
  }
  if (assembler_.failure() == Failure::kDeclaredTooLarge) {
    const bool opened = connection_.opened;
    LogEvent("peer=" + peer_ + " declared " + std::to_string(declared) +
             " bytes, above the frame limit" + (opened ? "" : " before the open") +
             "; connection closed");
    // Unopened, the rest is not worth reading: the library opens first.
    // The limit and the option that sets it, so that the sender knows what to change.
    const std::string refusal = opened
                                    ? "frame larger than the limit (" +
                                          std::to_string(limits_.maxFrame) + " bytes, --max-frame)"
                                    : "frame larger than the limit before the open";
    Refuse(router_.FailureResponse(kRcMalformedRequest, refusal), opened ? unread : 0);
    return;
  }
  if (state == FrameState::kComplete) {
    Dispatch();
    return;
  }
  // The floor watches the frames the budget counts; a small one finishes
  // or stalls, and costs no timer of its own.
  if (!rate_.watching() && declared > static_cast<std::int32_t>(FrameBuffer::kSmallRoom)) {
    rate_.Start(frameStarted_);
    rate_.Moved(assembler_.bytes().size());
  }
  if (StartStreaming()) return;
  // Past the end cannot come: no read takes more than the frame wants.
  ReadMore();
}

// Only a frame too large to be worked on by the loop: a smaller one is read
// whole, as the sink would save nothing.
bool Session::StartStreaming() {
  const std::string_view head = assembler_.bytes();
  const auto declared = static_cast<std::size_t>(assembler_.declared());
  if (declared <= kHandOffSize) return false;
  std::optional<StreamedParam> streamed =
      router_.Streamed(head, declared, StreamedRequest::kKeptLimit, connection_);
  if (!streamed) return false;
  streamed_ = std::make_unique<StreamedRequest>(std::move(*streamed), declared, head);
  frame_.Reset();
  assembler_.Restart();
  ReadStreamed();
  return true;
}

void Session::ReadStreamed() {
  if (closed_) return;
  ArmTimer(limits_.frameTimeout);
  socket_.async_read_some(
      asio::buffer(streamed_->room(), streamed_->wanted()),
      [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
        self->OnStreamedRead(error, count);
      });
}

// The file's digest is done by now: what is left is a signature's worth of
// work, done on the loop, since a hand-over would cost about as much.
void Session::OnStreamedRead(const asio::error_code& error, std::size_t count) {
  if (!GoesOnAfter(error)) return;
  rate_.Moved(count);
  if (!streamed_->Commit(count)) {
    ReadStreamed();
    return;
  }
  busy_ = true;
  rate_.Stop();
  const auto started = std::chrono::steady_clock::now();
  Respond(router_.HandleStreamed(streamed_->kept(), streamed_->streamed(), connection_), started);
}

void Session::Dispatch() {
  busy_ = true;
  rate_.Stop();
  const auto started = std::chrono::steady_clock::now();
  const std::string_view frame = assembler_.bytes();
  if (frame.size() <= kHandOffSize) {
    Respond(router_.Handle(frame, connection_), started);
    return;
  }
  // Counted before the work starts, since what it holds cannot be given
  // back half-way; the connection stays open for the next request. The
  // slack lets an answer be written over the frame.
  if (!frame_.Grow(frame.size() + FrameBuffer::kAnswerSlack, 0) ||
      !answer_.Take(router_.WorkingMemory(frame))) {
    LogEvent("peer=" + peer_ + " request of " + std::to_string(frame.size()) +
             " bytes and its answer over the frame memory left; refused");
    Outcome refused;
    refused.opcode = ReadMessageHeader(frame.data()).opcode;
    refused.code = kRcInternal;
    refused.response = router_.FailureResponse(kRcInternal, "frame memory in use up to its limit");
    Respond(std::move(refused), started);
    return;
  }
  // The guard keeps the event loop running while the worker has the
  // request, so that a stop still sends its answer.
  asio::post(workers_, [self = shared_from_this(), started, frame,
                        work = asio::make_work_guard(socket_.get_executor())] {
    FrameRoom room{self->frame_.data(), self->frame_.room(), 0, std::nullopt};
    Outcome outcome = self->router_.Handle(frame, self->connection_, &room);
    asio::post(self->socket_.get_executor(),
               [self, outcome = std::move(outcome), started]() mutable {
                 self->Respond(std::move(outcome), started);
               });
  });
}

void Session::Respond(Outcome outcome, std::chrono::steady_clock::time_point started) {
  // Sent once the audit log says it may be; the loop is not held meanwhile.
  // A line only queued is answered at once, on this thread, without a post.
  if (outcome.audit) {
    router_.Audit(std::move(outcome), peer_, socket_.IsTls(),
                  [self = shared_from_this(), started, loop = std::this_thread::get_id(),
                   work = asio::make_work_guard(socket_.get_executor())](Outcome audited) {
                    if (std::this_thread::get_id() == loop) {
                      self->Respond(std::move(audited), started);
                      return;
                    }
                    asio::post(self->socket_.get_executor(),
                               [self, started, audited = std::move(audited)]() mutable {
                                 self->Respond(std::move(audited), started);
                               });
                  });
    return;
  }
  const auto duration = std::chrono::steady_clock::now() - started;
  const std::size_t requestSize = streamed_ ? streamed_->declared() : assembler_.bytes().size();
  streamed_.reset();
  const std::size_t responseSize =
      outcome.responseInFrame != 0 ? outcome.responseInFrame : outcome.response.size();
  LogRequest({peer_, outcome.opcode, outcome.code, duration, requestSize, responseSize});
  CountRequest(outcome.opcode, outcome.code, duration);
  if (!openedSeen_ && connection_.opened) {
    openedSeen_ = true;
    owner_.SessionOpened(this);
    assembler_.SetLimits(FrameLimitsFor(true, limits_.maxFrame));
  }
  // An answer written over the frame keeps it until it is sent.
  if (outcome.responseInFrame == 0) frame_.Reset();
  assembler_.Restart();
  response_ = std::move(outcome.response);
  responseBytes_ = outcome.responseInFrame != 0
                       ? std::string_view(frame_.data(), outcome.responseInFrame)
                       : std::string_view(response_);
  answer_.Resize(response_.size());
  written_ = 0;
  closeAfterWrite_ = outcome.close;
  writing_ = true;
  if (responseBytes_.size() > FrameBuffer::kSmallRoom) {
    rate_.Start(std::chrono::steady_clock::now());
  }
  if (outcome.opcode == OP_OpenPKIServer && outcome.code == kRcOpenRefused) {
    AnswerRefusedOpen();
    return;
  }
  WriteMore();
}

void Session::AnswerRefusedOpen() {
  const std::chrono::milliseconds delay = owner_.OpenRefused(peer_, peerAddress_);
  if (delay.count() <= 0 || owner_.Stopping()) {
    WriteMore();
    return;
  }
  delayingRefusal_ = true;
  refusalDelay_.expires_after(delay);
  refusalDelay_.async_wait([self = shared_from_this()](const asio::error_code&) {
    self->delayingRefusal_ = false;
    self->WriteMore();
  });
}

// Piece by piece under the frame time-out: a client that stops reading is
// dropped as one that stops sending is.
void Session::WriteMore() {
  if (closed_) return;
  ArmTimer(limits_.frameTimeout);
  socket_.async_write_some(
      asio::buffer(responseBytes_.data() + written_, responseBytes_.size() - written_),
      [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
        if (!self->GoesOnAfter(error)) return;
        self->written_ += count;
        self->rate_.Moved(count);
        if (self->written_ < self->responseBytes_.size()) {
          self->WriteMore();
          return;
        }
        self->rate_.Stop();
        self->responseBytes_ = {};
        self->frame_.Reset();
        self->response_.clear();
        self->response_.shrink_to_fit();
        self->answer_.Release();
        self->writing_ = false;
        self->busy_ = false;
        if (self->closeAfterWrite_ || self->owner_.Stopping()) {
          self->Close();
          return;
        }
        self->ReadMore();
      });
}

void Session::Refuse(std::string response, std::uint64_t unread) {
  busy_ = true;
  rate_.Stop();
  // Given back before the client can act on the answer.
  frame_.Reset();
  auto bytes = std::make_shared<std::string>(std::move(response));
  asio::async_write(
      socket_, asio::buffer(*bytes),
      [self = shared_from_this(), bytes, unread](const asio::error_code& error, std::size_t) {
        self->busy_ = false;
        if (error) {
          self->Close();
          return;
        }
        asio::error_code ignored;
        self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        self->Discard(unread);
      });
}

// A client that sends its whole frame before reading (as the library does)
// would otherwise meet a reset connection instead of the refusal. Nothing is
// kept, and a stall ends it as it ends any frame.
void Session::Discard(std::uint64_t unread) {
  if (closed_) return;
  if (unread == 0 || owner_.Stopping()) {
    Close();
    return;
  }
  ArmTimer(limits_.frameTimeout);
  constexpr std::size_t kSinkSize = FrameBuffer::kSmallRoom;
  if (frame_.room() != kSinkSize) {
    frame_.Reset();
    frame_.Grow(kSinkSize, 0);
  }
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(unread, kSinkSize));
  socket_.async_read_some(
      asio::buffer(frame_.data(), wanted),
      [self = shared_from_this(), unread](const asio::error_code& error, std::size_t count) {
        if (!self->GoesOnAfter(error)) return;
        self->Discard(unread - count);
      });
}

void Session::Close() {
  if (closed_) return;
  closed_ = true;
  rate_.Stop();
  answer_.Release();
  streamed_.reset();
  asio::error_code ignored;
  timer_.cancel();
  refusalDelay_.cancel();
  // The place is given back before the peer can see the close, so a client
  // that reconnects at once never finds it still taken.
  owner_.SessionEnded(this);
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace tarsel::server
