// The library's handle to a started server, and the command-line tools the
// tests use as referees.
#ifndef TARSEL_SERVER_TESTS_CLIENT_SESSION_H
#define TARSEL_SERVER_TESTS_CLIENT_SESSION_H

#include <memory>
#include <string>

#include "TarselServer_c.h"
#include "support/hex.h"
#include "support/server_fixture.h"
#include "support/temp_dir.h"

namespace tarsel::testing {

// The server's result codes the tests expect, written out here rather than
// taken from the server so that a changed number shows.
enum ServerCode {
  kMalformedRequest = 1,
  kNotOpened = 2,
  kOpenRefused = 3,
  kUnknownOperation = 4,
  kNotPermitted = 7,
  kRateExceeded = 8,
  kUnknownSignMethod = 10,
  kSignMethodNotForKey = 11,
  kUnknownEncryptMethod = 12,
  kBadSelector = 20,
  kBadRandomLength = 21,
  kCertMalformed = 30,
  kInfoUnknownType = 31,
  kInfoAbsent = 32,
  kBadOid = 33,
  kNotYetValid = 40,
  kExpired = 41,
  kUntrusted = 42,
  kBadCertSignature = 43,
  kRevoked = 44,
  kValidationFailed = 45,
  kSignatureMalformed = 51,
  kSignatureMismatch = 52,
  kBadSymmetricKey = 60,
  kCiphertextMalformed = 61,
  kDecryptFailed = 62,
  kKeyCannotEncrypt = 70,
  kPubKeyEncryptFailed = 71,
  kPriKeyDecryptFailed = 72,
};

// The server's certificates as SOF_GetServerCertificate selects them.
constexpr int kSignSelector = 1;
constexpr int kEncryptSelector = 2;
constexpr int kTsaSelector = 3;

// Room for the largest answer the tests ask for.
constexpr std::size_t kBufferSize = 1 << 20;

class ClientSession {
 public:
  explicit ClientSession(const ServerProcess& server);
  // Opened with another token than the one init made.
  ClientSession(const ServerProcess& server, const std::string& token);
  ~ClientSession() { SOF_ClosePKIServer(&handle_); }
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  PKIServerHandle handle() const { return handle_; }
  int openCode() const { return openCode_; }
  // Fresh buffers for each call: output filled with 0x5A so that an
  // unterminated answer shows.
  char* Output();
  char* Error();
  std::string OutputText() const { return output_.c_str(); }
  std::string ErrorText() const { return error_.c_str(); }

 private:
  PKIServerHandle handle_ = nullptr;
  int openCode_ = -1;
  std::string output_;
  std::string error_;
};

// What an export gave: its code, and its answer or, when it failed, its
// error text.
struct Outcome {
  int code;
  std::string text;
};

// A fixture's calls through its one session, in short.
class SessionCalls {
 protected:
  using TextFunction = int (*)(PKIServerHandle, const char*, char*, char*);

  // Fails the test unless the server started and took the session.
  void OpenSession(const ServerProcess& server);

  PKIServerHandle h() const { return client_->handle(); }
  char* out() { return client_->Output(); }
  char* err() { return client_->Error(); }
  std::string Out() const { return client_->OutputText(); }
  std::string Err() const { return client_->ErrorText(); }
  std::string ServerCert(int selector);
  // `function`, which takes one text and answers one, on `input`.
  Outcome Text(TextFunction function, const std::string& input);

  std::unique_ptr<ClientSession> client_;
};

// Opens one session on `server` and signs `data` on it `times` times, failing
// the test at the first open or signature that does not succeed.
void SignOnOneSession(const ServerProcess& server, int times, const char* data = "data");

std::string Base64(const std::string& bytes);
// Empty when `text` is not base64.
std::string Unbase64(const std::string& text);

// Waits up to 10 s for the server's log to hold `text` `count` times.
bool LogShows(const ServerProcess& server, const std::string& text, int count);

std::string WriteTemp(const std::string& dir, const std::string& name, const std::string& bytes);
// Runs a shell command; its exit status, with standard output in `out`.
int Shell(const std::string& command, std::string* out = nullptr);

}  // namespace tarsel::testing

#endif
