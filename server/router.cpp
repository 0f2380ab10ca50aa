/*
 * Takes a request from raw frame bytes to a finished response. Handle and HandleStreamed both go
 * through Guarded into Run, which checks the frame, the open, the operation, the parameters, the
 * application's rights and its rate in that order before a handler or sink works. Streamed decides
 * beforehand whether a large file parameter can bypass the frame buffer. Each request works with
 * one ServerContext throughout, while Replace may swap in another for later ones. With an audit
 * log attached, Run leaves an entry in the outcome, which the caller passes to Audit before
 * sending.
 */
#include "router.h"

#include <cstring>
#include <ctime>

#include "audit/audit_log.h"

#include "crypto/openssl_ptr.h"
#include "crypto/signature.h"
#include "crypto/symmetric_cipher.h"
#include "protocol/byte_order.h"
#include "protocol/frame.h"
#include "protocol/operations.h"
#include "protocol/response_frame.h"

namespace tarsel::server {
namespace {

// Failure texts end with a NUL so that a caller who copies the bytes as
// they are still holds a string.
std::string FailureText(int code, TextEncoding encoding, std::string_view reason) {
  std::string text = ResultText(code, encoding, reason);
  text.push_back('\0');
  return text;
}

// The answer as its frame carries it: parameter 2 of the response.
std::string_view AnswerOf(std::string_view response) {
  // Param counts from zero, so index 1 is the second parameter. A response that does not parse or
  // lacks it yields an empty view, which is then what the audit digest covers.
  FrameView view;
  if (!ParseFrame(response, &view) || !view.HasParam(1)) return {};
  return view.Param(1);
}

// Taken before the handler runs, since a file's cipher is written over its
// frame; a streamed file's digest was made as it came, its parameter empty.
std::vector<std::string> ParamDigests(const Request& request, StreamedParam* streamed) {
  std::vector<std::string> digests;
  for (std::size_t i = 0; i < request.params.size(); ++i) {
    // Without this choice the streamed file would be recorded as the digest of an empty string.
    const bool hole = streamed != nullptr && streamed->auditDigest && i == streamed->hole.index;
    digests.push_back(hole ? streamed->auditDigest->Hex() : Sha256Hex(request.params[i]));
  }
  return digests;
}

AuditEntry AuditEntryOf(const Request& request, const Connection& connection,
                        const Outcome& outcome, std::vector<std::string> paramDigests,
                        std::string_view answer, std::string issued) {
  // Peer and tls stay unset here, because Run does not know them; Audit fills them in.
  AuditEntry entry;
  entry.time = std::chrono::system_clock::now();
  entry.application = connection.application;
  entry.opcode = request.opcode;
  entry.code = outcome.code;
  entry.paramDigests = std::move(paramDigests);
  entry.answerDigest = Sha256Hex(answer);
  entry.issued = std::move(issued);
  return entry;
}

}  // namespace

std::string BuildResponse(std::int32_t code, std::string_view answer, bool trailingNul) {
  return BuildResponseFrame(0, code, answer, trailingNul);
}

Router::Router(std::shared_ptr<const ServerContext> context) : context_(std::move(context)) {
  RegisterAllHandlers(registry_);
}

std::shared_ptr<const ServerContext> Router::Current() const {
  return std::atomic_load(&context_);
}

// Requests already running hold their own shared_ptr, so the old set lives until the last of them
// ends.
void Router::Replace(std::shared_ptr<const ServerContext> context) {
  std::atomic_store(&context_, std::move(context));
}

// The default sign method follows the key type of the set current now. A later Replace does not
// touch the sessions already made.
Connection Router::NewConnection() const {
  Connection connection;
  connection.session.signMethod =
      NameOf(kSignMethods, DefaultSignMethod(Current()->fixed->keyType));
  connection.session.encryptMethod = NameOf(kCipherMethods, CipherMethod::kSm4Cbc);
  return connection;
}

std::string Router::FailureResponse(int code, std::string_view reason) const {
  return BuildResponse(code, FailureText(code, Current()->fixed->textEncoding, reason));
}

// A frame too short for a header counts as 0, as it has no opcode to judge by. The factor is
// widened to 64 bits before the multiplication, so a large frame does not overflow a narrower
// type.
std::uint64_t Router::WorkingMemory(std::string_view frame) const {
  if (frame.size() < kMessageHeaderSize) return 0;
  const std::int32_t opcode = ReadMessageHeader(frame.data()).opcode;
  return std::uint64_t{registry_.HeldPerRequestByte(opcode)} * frame.size();
}

Outcome Router::Handle(std::string_view frame, Connection& connection, FrameRoom* room) const {
  // One set for the whole request, whatever a reload does meanwhile.
  const std::shared_ptr<const ServerContext> context = Current();
  return Guarded(frame, connection, *context, nullptr, room);
}

Outcome Router::HandleStreamed(std::string_view rest, StreamedParam& streamed,
                               Connection& connection) const {
  // Uses the set that Streamed stored, not Current(): the sink was made from it, and a reload may
  // have come while the file was arriving.
  return Guarded(rest, connection, *streamed.context, &streamed, nullptr);
}

Outcome Router::Guarded(std::string_view frame, Connection& connection,
                        const ServerContext& context, StreamedParam* streamed,
                        FrameRoom* room) const {
  try {
    return Run(frame, connection, context, streamed, room);
  } catch (const std::exception&) {
    // Built afresh, so nothing half-filled by Run gets out: the opcode is 0, there is no audit
    // entry and the connection stays open.
    Outcome outcome;
    outcome.code = kRcInternal;
    outcome.response = FailureResponse(kRcInternal, "out of memory");
    return outcome;
  }
}

std::optional<StreamedParam> Router::Streamed(std::string_view head, std::size_t declared,
                                              std::size_t kept,
                                              const Connection& connection) const {
  // An empty result means the frame is not to be streamed, not that it is wrong; errors are left
  // for Run to report.
  if (!connection.opened || head.size() < kMessageHeaderSize) return std::nullopt;
  const std::int32_t opcode = ReadMessageHeader(head.data()).opcode;
  const HandlerEntry* entry = registry_.EntryFor(opcode);
  const Operation* operation = FindOperation(opcode);
  if (entry == nullptr || entry->fileSink == nullptr || operation == nullptr) return std::nullopt;
  // Ends at the first file parameter, or at paramCount when the operation has none.
  std::size_t file = 0;
  while (file < operation->paramCount && operation->params[file].kind != ParamKind::kFile) ++file;
  StreamedParam streamed;
  // PlanHole must run first, as it fills in the length subtracted here. The limit applies to what
  // remains in memory: 1,000,000 bytes declared with a hole of 999,000 leave 1,000 to fit in
  // `kept`.
  if (!PlanHole(head, declared, file, &streamed.hole) || declared - streamed.hole.length > kept) {
    return std::nullopt;
  }
  streamed.context = Current();
  streamed.sink = entry->fileSink(connection.session, *streamed.context);
  if (audit_ != nullptr) streamed.auditDigest.emplace();
  return streamed;
}

Outcome Router::Run(std::string_view frame, Connection& connection, const ServerContext& context,
                    StreamedParam* streamed, FrameRoom* room) const {
  Outcome outcome;
  // Fills the shared outcome and also returns a copy, so it serves both as a return value and,
  // after the handler, for its effect alone.
  auto fail = [&](int code, std::string_view reason, bool close) {
    outcome.code = code;
    outcome.close = close;
    outcome.response = FailureResponse(code, reason);
    return outcome;
  };
  FrameView view;
  const FrameHole hole = streamed != nullptr ? streamed->hole : FrameHole{};
  if (!ParseFrame(frame, &view, hole))
    return fail(kRcMalformedRequest, "descriptor outside the frame", true);
  // Set as soon as the header is readable, so that every later refusal carries the opcode; a frame
  // that does not parse leaves it 0.
  outcome.opcode = view.header.opcode;
  // A streamed frame arrives without its file, so the hole's length is added back before the
  // comparison: 1,000 bytes here and a hole of 999,000 must match a total of 1,000,000. For a
  // whole frame the hole adds nothing.
  if (view.header.mark != MSG_MARK || view.header.stamp != MSG_STAMP ||
      static_cast<std::size_t>(view.header.totalLength) != frame.size() + hole.length) {
    return fail(kRcMalformedRequest, "bad mark, stamp or length", true);
  }
  const std::int32_t opcode = view.header.opcode;
  if (!connection.opened && opcode != OP_OpenPKIServer) {
    return fail(kRcNotOpened, "open the connection first", true);
  }

  const Operation* operation = FindOperation(opcode);
  const HandlerEntry* entry = registry_.EntryFor(opcode);
  // The open is answered in this method and may lack a registry entry. For other opcodes `entry`
  // is non-null from here on, which the family check and the handler call rely on.
  if (operation == nullptr || (entry == nullptr && opcode != OP_OpenPKIServer)) {
    return fail(kRcUnknownOperation, "opcode " + std::to_string(opcode), false);
  }
  const std::size_t expected = operation->paramCount;
  if (view.header.paramCount != expected) {
    return fail(kRcMalformedRequest, "expected " + std::to_string(expected) + " parameters", true);
  }
  Request request;
  request.opcode = opcode;
  for (std::size_t i = 0; i < expected; ++i) {
    if (view.Descriptor(i).tag != operation->TagOf(i)) {
      return fail(kRcMalformedRequest, "wrong tag", true);
    }
    request.params.push_back(view.Param(i));
    const ParamShape& shape = operation->params[i];
    if (shape.kind != ParamKind::kInteger) continue;
    const std::string_view param = request.params.back();
    if (param.size() != shape.width) {
      return fail(kRcMalformedRequest,
                  "parameter " + std::to_string(i + 1) + " is an integer of " +
                      std::to_string(shape.width) + " bytes",
                  true);
    }
    // The cast to int16_t keeps the sign of a two-byte value: the bytes FF FF load as 65535 and
    // become -1.
    request.integers[i] = shape.width == 2
                              ? static_cast<std::int16_t>(LoadLittleEndian(param.data(), 2))
                              : LoadInt32(param.data());
  }

  // Returns before the rate and audit steps, so an open takes no token from the bucket and leaves
  // no audit entry. The connection counts as opened only after the expiry check; a further open on
  // the same connection takes this path too and replaces its application.
  if (opcode == OP_OpenPKIServer) {
    const ServedApplication* application =
        ApplicationOfToken(context.applications, request.params[0], &connection.token);
    if (application == nullptr) return fail(kRcOpenRefused, {}, true);
    if (application->ExpiredAt(std::time(nullptr))) {
      return fail(kRcOpenRefused, "the application " + application->name + " has expired", true);
    }
    connection.application = application->name;
    connection.opened = true;
    outcome.response = BuildResponse(kRcOk, {});
    return outcome;
  }

  // Looked up anew for each request, so that a reload that removed the
  // application or retired the token ends the connection.
  const ServedApplication* application =
      ApplicationNamed(context.applications, connection.application);
  if (application == nullptr || !application->Holds(connection.token)) {
    return fail(kRcOpenRefused, "the application was removed or its token retired", true);
  }
  // Comes before the bucket, so an operation the application may not use costs it no token.
  if (!application->Allows(entry->family)) {
    return fail(kRcNotPermitted,
                std::string(operation->name) + " is in the family " +
                    NameOf(kFamilies, entry->family) + ", which " + application->name +
                    " may not use",
                false);
  }
  // No bucket means no limit. The token is spent before the handler runs and is not given back if
  // the handler fails.
  if (application->bucket && !application->bucket->Take()) {
    return fail(kRcRateExceeded,
                application->name + " may send " + RateText(application->bucket->rate()) +
                    " (requests a second/at once)",
                false);
  }
  // Only an answer with no NUL after it fits the room's layout.
  if (room != nullptr && operation->delivery != Delivery::kBytes) {
    // The handler may write its answer at this offset in the frame's own memory, leaving space in
    // front for the response head.
    room->at = kResponseAnswerOffset;
    request.frameRoom = room;
  }
  std::vector<std::string> paramDigests;
  if (audit_ != nullptr) paramDigests = ParamDigests(request, streamed);
  // OpenSSL's error queue is the thread's, and other requests ran on it
  // before: a reason must name this request's errors only.
  DropOpenSslErrors();
  Reply reply = streamed != nullptr ? streamed->sink->Finish(request, connection.session, context)
                                    : entry->handler(request, connection.session, context);
  if (reply.code != kRcOk) {
    // A parameter of the wrong form is a malformed request however it is found.
    fail(reply.code, reply.reason, reply.code == kRcMalformedRequest);
  } else if (request.frameRoom != nullptr && room->written) {
    // The head goes in last because it needs the answer's length. It must fill exactly the space
    // before kResponseAnswerOffset, or it would overlap the answer or leave a gap. A non-zero
    // responseInFrame tells the caller to send from the room instead of from `response`.
    const std::string head = ResponseFrameHead(0, kRcOk, *room->written);
    std::memcpy(room->data, head.data(), head.size());
    outcome.responseInFrame = head.size() + *room->written;
  } else {
    outcome.response = BuildResponse(kRcOk, reply.value, operation->delivery == Delivery::kBytes);
  }
  // Only an audited request reads its answer back out of the response.
  if (audit_ != nullptr) {
    const std::string_view response = outcome.responseInFrame != 0
                                          ? std::string_view(room->data, outcome.responseInFrame)
                                          : std::string_view(outcome.response);
    // Built last, when the code and the response are final; requests refused before the handler
    // return earlier and carry no entry.
    outcome.audit = AuditEntryOf(request, connection, outcome, std::move(paramDigests),
                                 AnswerOf(response), std::move(reply.issued));
  }
  return outcome;
}

// Needs an attached log and an outcome that holds an audit entry, as neither is checked here.
void Router::Audit(Outcome outcome, const std::string& peer, bool tls,
                   std::function<void(Outcome)> answer) const {
  AuditEntry entry = std::move(*outcome.audit);
  outcome.audit.reset();
  entry.peer = peer;
  entry.tls = tls;
  auto held = std::make_shared<Outcome>(std::move(outcome));
  // The callback may run later on another thread and captures `this`, so the router must outlive
  // it; `held` keeps the response alive until then.
  audit_->Submit(std::move(entry), [this, held, answer = std::move(answer)](bool refuse) {
    if (refuse) {
      held->code = kRcInternal;
      held->response = FailureResponse(kRcInternal, "the audit log cannot be written");
      // Without this reset the caller would still send the answer prepared in the frame instead of
      // the refusal.
      held->responseInFrame = 0;
    }
    answer(std::move(*held));
  });
}

}  // namespace tarsel::server
