// tarsel::Client: the C++ interface to a Tarsel PKI server.
//
// The same requests and the same exchange as the C functions of
// <TarselServer_c.h>, without their unsized buffers: every answer comes back
// with its exact length, inputs may hold NUL bytes, and a failure is a value
// (tarsel::Error), never an exception and never a text in a caller's buffer.
//
// One Client is one connection. The protocol allows one request at a time on
// a connection, so a Client must not be used by two threads at once without
// a lock; different Clients may run on different threads.
#ifndef TARSEL_CLIENT_HPP
#define TARSEL_CLIENT_HPP

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "TarselServer_c.h"

namespace tarsel {

using Bytes = std::vector<unsigned char>;

enum class ErrorOrigin {
  kLibrary,  // a client code RC_... (100 to 112) made by the library itself
  kServer,   // the server's own non-zero code, passed on unchanged
};

// How the server writes its failure texts. The library's own texts are
// always GBK. kAuto takes a text that is valid UTF-8 as it is and any other
// as GBK, which tells the two apart for every text a server writes in either.
enum class TextEncoding { kGbk, kUtf8, kAuto };

struct Error {
  int code = 0;
  ErrorOrigin origin = ErrorOrigin::kLibrary;
  // The text as it came: the library's GBK text, or the server's text in
  // the server's encoding, without a terminator.
  std::string text;
  TextEncoding encoding = TextEncoding::kGbk;

  bool FromServer() const { return origin == ErrorOrigin::kServer; }
  // `text` in UTF-8; bytes that do not convert become U+FFFD. `text` itself
  // keeps the bytes as they came.
  std::string Utf8Text() const;
  // One line in UTF-8: the code, where it came from, its meaning and text.
  std::string Describe() const;
  const std::string& RawText() const { return text; }
};

// The name and an English meaning of a client code ("RC_CONNECT", "the
// server could not be reached"); empty for any other code.
std::string_view LibraryCodeName(int code);
std::string_view LibraryCodeMeaning(int code);

// Why a TLS open failed, read from the text of its RC_CONNECT; kNone for any
// other error, a plain connect that failed included.
enum class TlsProblem {
  kNone,
  kTrustFile,     // TARSEL_CA_FILE cannot be read or holds no PEM certificate
  kUnavailable,   // the system's TLS library is missing
  kHandshake,     // the handshake failed, as it does with a server that does not speak TLS
  kTimeout,       // the handshake did not finish within the wait
  kUntrusted,     // the server's chain ends in no trusted root
  kValidity,      // the server's certificate expired or is not yet valid
  kNameMismatch,  // the server's certificate is for another host
};
TlsProblem TlsProblemOf(const Error& error);
// What a library error means: for a TLS failure what failed ("the server's
// certificate is not trusted"), else LibraryCodeMeaning(code).
std::string_view MeaningOf(const Error& error);

// True for an address that Client::Open accepts: "host:port" or
// "[IPv6]:port", optionally after "http://" and before that "tls://", the port 1 to 65535 in
// decimal digits and nothing after it. The C function SOF_OpenPKIServer is more lenient
// (docs/cpp-api.md).
bool IsServerAddress(std::string_view address);

// The application token in the text of a token file (tarsel-server's
// DIR/app-token): the first line, without the spaces, tabs and CR an editor
// leaves at its end; empty when the text holds no token. The server reads its
// own file the same way.
std::string TokenFromTokenFile(std::string_view fileText);

// GBK (code page 936) to UTF-8; bytes that do not convert become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);
// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool IsValidUtf8(std::string_view text);

// A value or the Error that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // Only when !ok().
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

// Bytes done and the frame's length in bytes.
using ProgressFunction = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct ClientOptions {
  // The longest wait for the connect, for each piece of an answer, and for
  // a send that makes no progress.
  int waitSeconds = 15;
  // The reference server ends the answer of every bytes operation (SignFile,
  // EncryptData, DecryptData, PriKeyDecrypt) with one NUL byte of its own, so
  // that a C caller can treat it as a string. The Client drops that one byte;
  // set this to false for a server that adds nothing.
  bool bytesAnswersEndWithNul = true;
  TextEncoding serverTextEncoding = TextEncoding::kAuto;
  // Told how far each exchange has gone, on the calling thread: once for
  // each piece of the request sent, then for each piece of the answer
  // received, each of the two runs ending with done == total. Must not throw.
  ProgressFunction onProgress;
};

// A file that takes its name only whole. Bytes go to a temporary file beside
// the path (mode 0600) until Commit renames it there: an existing file keeps
// its mode, a new one gets what `> FILE` would give it, a symbolic link keeps
// pointing where it did, and a device or pipe at the path (/dev/null) is
// written in place. Without Commit the temporary file is removed. The file
// methods write their answers through one, piece by piece as they arrive.
class AnswerFile {
 public:
  explicit AnswerFile(const std::string& path);
  AnswerFile(const AnswerFile&) = delete;
  AnswerFile& operator=(const AnswerFile&) = delete;
  ~AnswerFile();

  // Creates the temporary file now rather than when the first byte comes;
  // false, with errno set, when the path cannot be written.
  bool Open();
  // Every byte or false, with errno set.
  bool Write(std::string_view bytes);
  // False, with the temporary file removed, when the rename fails or a
  // method could not write its answer here.
  bool Commit();
  // Where the bytes go until Commit; empty until the file is open.
  const std::string& temporaryPath() const;

 private:
  friend class Client;
  struct State;
  std::unique_ptr<State> state_;
};

// Every method fails with the server's code when the server refuses, or
// with one of the library's: RC_NULL_HANDLE once closed or moved from,
// RC_SEND, RC_RECEIVE, RC_BAD_PACKET, RC_TIMEOUT, RC_SOCKET_ERROR or
// RC_NO_MEMORY for the exchange. The file methods also give RC_SEND for an
// input file that cannot be read, and EncryptFile and DecryptFile
// RC_FILE_OPEN for an output file that cannot be written. A failed call
// leaves the connection open for the next one.
class Client {
 public:
  // Connects to an address that IsServerAddress accepts ("tls://" before it
  // runs TLS, the handshake's waits options.waitSeconds each), trying each
  // address of a name in turn within options.waitSeconds, and opens the
  // session with the application token. Fails with RC_BAD_ARGUMENT for any other address,
  // RC_SOCKET_CREATE, RC_CONNECT, an exchange code, or the server's code for
  // a refused token.
  static Result<Client> Open(const std::string& address, std::string_view token,
                             ClientOptions options = {});

  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Closes the connection.
  ~Client();

  // Closes the connection now; every later call fails with RC_NULL_HANDLE.
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // Whether another caller may be handed this connection as it is: false
  // once closed, once a method setting was set (the server keeps it for the
  // connection), and when the connection was shut down by a failed exchange
  // that could leave it out of step, closed by the server, or holds bytes no
  // request asked for. A Pool drops a client that is not.
  bool Reusable();
  // Replaces options.onProgress for the calls that follow; an empty function
  // stops the calls.
  void OnProgress(ProgressFunction report) { options_.onProgress = std::move(report); }

  // Method settings: they hold for this connection only.
  Status SetSignMethod(std::string_view method);
  Result<std::string> GetSignMethod();
  Status SetEncryptMethod(std::string_view method);
  Result<std::string> GetEncryptMethod();

  // Certificates and random data. randomLength must be above 0.
  Result<std::string> GetServerCertificate(int certSelector);
  Result<std::string> GenRandom(int randomLength);
  Result<std::string> GetCertInfo(std::string_view certificate, int infoType);
  Result<std::string> GetCertInfoByOid(std::string_view certificate, std::string_view oid);
  Status ValidateCert(std::string_view certificate);

  // Signatures over data and over a local file's bytes.
  Result<std::string> SignData(std::string_view data);
  Status VerifySignedData(std::string_view certificate, std::string_view data,
                          std::string_view signature);
  Result<Bytes> SignFile(const std::string& inputPath);
  Status VerifySignedFile(std::string_view certificate, const std::string& inputPath,
                          std::string_view signature);

  // Symmetric encryption with a key text. The files' answers are written
  // as they arrive through an AnswerFile for outputPath, committed when the
  // whole answer is in: any failure leaves outputPath as it was and no
  // temporary file.
  Result<Bytes> EncryptData(std::string_view key, std::string_view data);
  Result<Bytes> DecryptData(std::string_view key, std::string_view data);
  Status EncryptFile(std::string_view key, const std::string& inputPath,
                     const std::string& outputPath);
  Status DecryptFile(std::string_view key, const std::string& inputPath,
                     const std::string& outputPath);
  // The same into the caller's file, which the caller commits: on success it
  // holds exactly the answer; RC_FILE_OPEN when it could not be written.
  Status EncryptFileInto(std::string_view key, const std::string& inputPath, AnswerFile& output);
  Status DecryptFileInto(std::string_view key, const std::string& inputPath, AnswerFile& output);

  // Public-key encryption for a certificate, decryption with the server's key.
  Result<std::string> PubKeyEncrypt(std::string_view certificate, std::string_view data);
  Result<Bytes> PriKeyDecrypt(std::string_view data);

  // PKCS#7 signed data.
  Result<std::string> SignDataByP7(std::string_view data);
  Status VerifySignedDataByP7(std::string_view signedData);
  Result<std::string> GetP7SignDataInfo(std::string_view signedData, int infoType);

  // XML signatures; only the low 16 bits of infoType travel.
  Result<std::string> SignDataXML(std::string_view document);
  Status VerifySignedDataXML(std::string_view signedDocument);
  Result<std::string> GetXMLSignatureInfo(std::string_view signedDocument, int infoType);

  // Time stamps.
  Result<std::string> CreateTimeStampRequest(std::string_view data);
  Result<std::string> CreateTimeStampResponse(std::string_view request);
  Status VerifyTimeStamp(std::string_view data, std::string_view response);
  Result<std::string> GetTimeStampInfo(std::string_view response, int infoType);

 private:
  Client(PKIServerHandle handle, ClientOptions options)
      : handle_(handle), options_(std::move(options)) {}

  PKIServerHandle handle_ = nullptr;
  ClientOptions options_;
  bool settingsChanged_ = false;
};

}  // namespace tarsel

#endif
