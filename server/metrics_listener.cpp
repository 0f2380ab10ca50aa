/*
 * Serves /metrics and /healthz over HTTP with libmicrohttpd. Start resolves the address and starts
 * the daemon with a pointer to the listener's own answers_; the library then calls
 * AnswerMetricsRequest on a connection's thread, and Answer picks the reply and queues it through
 * Send. Several connections can be answered at once, so both callbacks must bear concurrent calls.
 * The destructor stops the daemon before answers_ is destroyed, so no request finds it gone.
 */
#include "metrics_listener.h"

#include <microhttpd.h>
#include <netdb.h>

#include <cstring>

#include "settings.h"

namespace tarsel::server {
namespace {

// A scraper, a load balancer or two, someone with curl; /healthz may wait
// its time bound, so each connection has a thread.
constexpr unsigned kConnectionLimit = 8;
constexpr unsigned kConnectionTimeoutSeconds = 10;
// Request headers only: nothing larger is ever needed.
constexpr std::size_t kConnectionMemory = 16 * 1024;

constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char kTextType[] = "text/plain; charset=utf-8";

MHD_Result Send(MHD_Connection* connection, unsigned status, const std::string& body,
                const char* type, const char* allow = nullptr) {
  // The library copies the body, which is often a temporary that is gone before the bytes are
  // sent.
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  if (allow != nullptr) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  // Drops only this function's reference; a queued response keeps one of its own until it is sent.
  // Without this each answer would leak.
  MHD_destroy_response(response);
  return queued;
}

// Tells from the headers whether a body is coming: a Content-Length other than exactly "0", or any
// Transfer-Encoding, counts as one.
bool HasBody(MHD_Connection* connection, std::size_t uploadSize) {
  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  return uploadSize != 0 || (length != nullptr && std::strcmp(length, "0") != 0) ||
         MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                     MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
}

// Answered at the first call, with the headers: a body is never read.
MHD_Result Answer(const MetricsListener::Answers& answers, MHD_Connection* connection,
                  const char* url, const char* method, std::size_t uploadSize) {
  // HEAD takes the same path as GET, and the library leaves the body out of the reply.
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
      std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "GET or HEAD only\n", kTextType,
                "GET, HEAD");
  }
  if (HasBody(connection, uploadSize)) {
    return Send(connection, MHD_HTTP_CONTENT_TOO_LARGE, "no request body is taken\n", kTextType);
  }
  // The library passes the path without its query string, so /metrics?x=1 matches too.
  if (std::strcmp(url, "/metrics") == 0) {
    return Send(connection, MHD_HTTP_OK, answers.metrics(), kMetricsType);
  }
  if (std::strcmp(url, "/healthz") == 0) {
    const Status health = answers.health();
    return health.ok()
               ? Send(connection, MHD_HTTP_OK, "ok\n", kTextType)
               : Send(connection, MHD_HTTP_SERVICE_UNAVAILABLE, health.reason + "\n", kTextType);
  }
  return Send(connection, MHD_HTTP_NOT_FOUND, "/metrics or /healthz\n", kTextType);
}

// Out of memory the connection is dropped: no exception crosses into C.
MHD_Result AnswerMetricsRequest(void* answers, MHD_Connection* connection, const char* url,
                                const char* method, const char*, const char*,
                                std::size_t* uploadSize, void**) {
  try {
    return Answer(*static_cast<const MetricsListener::Answers*>(answers), connection, url, method,
                  *uploadSize);
  } catch (const std::exception&) {
    // MHD_NO makes the library close the connection without a reply.
    return MHD_NO;
  }
}

}  // namespace

CryptoResult<std::unique_ptr<MetricsListener>> MetricsListener::Start(const std::string& listen,
                                                                      Answers answers) {
  std::string host;
  std::uint16_t port = 0;
  if (!SplitHostPort(listen, &host, &port)) return Fail("bad metrics-listen address " + listen);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int failed = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
      failed != 0) {
    return Fail("bad metrics-listen host " + host + ": " + ::gai_strerror(failed));
  }
  // Only the first address found is used. Its family is noted here because the list is freed
  // before the bound address is put together.
  const bool v6 = found->ai_family == AF_INET6;
  // Made on the heap before the daemon starts, so that the address of answers_ given to the
  // library stays valid when the pointer is handed to the caller.
  std::unique_ptr<MetricsListener> listener(new MetricsListener(std::move(answers)));
  const unsigned flags =
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | (v6 ? MHD_USE_IPv6 : 0);
  listener->daemon_ = MHD_start_daemon(
      flags, port, nullptr, nullptr, &AnswerMetricsRequest, &listener->answers_,
      MHD_OPTION_SOCK_ADDR, found->ai_addr, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
      MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      kConnectionMemory, MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u, MHD_OPTION_END);
  ::freeaddrinfo(found);
  // The listener is destroyed on this return; its daemon_ is null, so the destructor has nothing
  // to stop.
  if (listener->daemon_ == nullptr) return Fail("cannot listen for metrics on " + listen);
  // With port 0 the system chooses, so the real port is read back; the requested one stands in if
  // the library gives no information.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(listener->daemon_, MHD_DAEMON_INFO_BIND_PORT);
  // For an IPv6 address the brackets keep the host's colons apart from the port: ::1 and 9090 give
  // [::1]:9090.
  const std::string shownHost = v6 ? "[" + host + "]" : host;
  listener->bound_ = shownHost + ":" + std::to_string(info != nullptr ? info->port : port);
  return Ok(std::move(listener));
}

MetricsListener::~MetricsListener() {
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

}  // namespace tarsel::server
