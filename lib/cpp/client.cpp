/*
 * Carries out client operations as one request and one response each on a server connection. An
 * operation hands its arguments to Ask with its opcode as the template argument; Ask has Run do
 * the exchange, then shapes the buffered answer as text, bytes or a bare status. Library failures
 * and non-zero server codes both come back as an Error, told apart by its origin. An answer meant
 * for a file goes into an AnswerFile, which needs a commit of its own after success. Client::Open
 * sends the token through the same path before a Client exists, and from then on one Client at a
 * time holds the handle.
 */
#include "tarsel/client.hpp"

#include <initializer_list>
#include <new>

#include "api/call_sequence.h"
#include "api/client_error_text.h"
#include "api/handle.h"
#include "api/open_connection.h"
#include "cpp/library_error.h"

namespace tarsel {
namespace {

// The exchange writes a client code's text here; the longest needs 29 bytes.
// The Error takes its text from the table instead.
constexpr std::size_t kClientTextRoom = 32;

// A server's failure text may end with a C terminator; the Error holds the
// text without it.
Error ServerError(int code, std::string_view text, TextEncoding encoding) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  // The text is copied because it views the answer buffer, which is gone once Ask returns.
  return Error{code, ErrorOrigin::kServer, std::string(text), encoding};
}

// The result keeps a pointer to `report`, not a copy, so the function must outlive the exchange;
// Run passes the one inside the caller's options. The lambda captures nothing because it has to
// convert to a plain function pointer, and gets the function back through the context.
Progress ProgressOf(const ProgressFunction& report) {
  if (!report) return {};
  return {[](const void* context, std::uint64_t done, std::uint64_t total) {
            (*static_cast<const ProgressFunction*>(context))(done, total);
          },
          &report};
}

// One exchange in the call sequence of the exports. Nothing when the server
// answered 0, with its answer in `answer`; otherwise the Error.
std::optional<Error> Run(PKIServerHandle handle, const ClientOptions& options, Opcode opcode,
                         std::initializer_list<Argument> arguments, ByteBuffer& answer,
                         platform::AnswerFile* file = nullptr) {
  // The request is built even when an argument does not fit; argumentsFit() carries that into the
  // exchange, whose failure code then reports it.
  const OperationRequest request(OperationOf(opcode), arguments);
  char clientText[kClientTextRoom];
  int serverCode = 0;
  const int failure =
      Exchange({handle, clientText, request.argumentsFit(), opcode, request.params(),
                options.waitSeconds, ProgressOf(options.onProgress), file},
               ReaderOf(OperationOf(opcode).delivery), serverCode, answer);
  // The failure is looked at first, since serverCode still holds its initial 0 when no response
  // was read and would pass for success. With a non-zero serverCode the buffer holds the server's
  // error text, not an answer.
  if (failure != RC_OK) return LibraryError(failure);
  if (serverCode != 0) return ServerError(serverCode, answer.view(), options.serverTextEncoding);
  return std::nullopt;
}

// Left undefined for the general case, so that a Delivery value without a specialization below
// stops the build instead of getting some default result type.
template <Delivery>
struct AnswerOf;
template <>
struct AnswerOf<Delivery::kText> {
  using Type = Result<std::string>;
};
template <>
struct AnswerOf<Delivery::kVerify> {
  using Type = Status;
};
template <>
struct AnswerOf<Delivery::kBytes> {
  using Type = Result<Bytes>;
};
template <>
struct AnswerOf<Delivery::kFile> {
  using Type = Status;
};

// A method's whole call: the row of kOpcode lays out the request and picks
// what the answer becomes, so a method whose result type does not fit its
// row does not compile.
template <Opcode kOpcode>
typename AnswerOf<OperationOf(kOpcode).delivery>::Type Ask(
    PKIServerHandle handle, const ClientOptions& options, std::initializer_list<Argument> arguments,
    platform::AnswerFile* file = nullptr) {
  constexpr Delivery kDelivery = OperationOf(kOpcode).delivery;
  ByteBuffer answer;
  if (auto error = Run(handle, options, kOpcode, arguments, answer, file)) {
    // Dereferencing the moved optional yields an Error that can be moved from, which the Result or
    // Status is then built from without copying its text.
    return *std::move(error);
  }
  // The branches must be `if constexpr`: each returns a different type, and the ones that do not
  // match this row's result type are discarded rather than compiled.
  if constexpr (kDelivery == Delivery::kText) {
    return std::string(answer.view());
  } else if constexpr (kDelivery == Delivery::kBytes) {
    // The one place where the reference server's trailing NUL is dropped.
    std::string_view bytes = answer.view();
    // Exactly one NUL goes, and only when the options ask for it: a 17-byte answer ending in NUL
    // becomes 16 bytes, and one ending in two NULs keeps the first. Without the option a final NUL
    // counts as data.
    if (options.bytesAnswersEndWithNul && !bytes.empty() && bytes.back() == '\0') {
      bytes.remove_suffix(1);
    }
    return Bytes(bytes.begin(), bytes.end());
  } else if constexpr (kDelivery == Delivery::kFile) {
    // The exchange wrote the answer as it came; a file it could not write
    // it closed.
    if (!file->IsOpen()) return LibraryError(RC_FILE_OPEN);
    // A row with file delivery must be called with a non-null `file`, as the check above
    // dereferences it. The answer buffer is not used here.
    return Status{};
  } else {
    return Status{};
  }
}

// Commits only after a successful exchange, so a refused or broken one never commits a partial
// answer. The exchange's own error wins; RC_FILE_OPEN stands for a commit that failed.
Status Committed(Status written, AnswerFile& output) {
  if (!written) return written;
  return output.Commit() ? Status{} : LibraryError(RC_FILE_OPEN);
}

// Carries the token into the open's callback and the complete Error back out, since the callback
// itself can return only an int. It borrows the token and options, which have to outlive the open.
struct OpenContext {
  std::string_view token;
  const ClientOptions* options;
  std::optional<Error> error;
};

// Called back by OpenConnection with the new handle; any code but RC_OK makes the open fail. The
// server's code is returned as it is, while its text stays in the context for Client::Open.
int TokenExchange(PKIServerHandle handle, void* context) {
  auto& open = *static_cast<OpenContext*>(context);
  try {
    ByteBuffer answer;
    open.error = Run(handle, *open.options, OP_OpenPKIServer, {open.token}, answer);
    return open.error ? open.error->code : RC_OK;
  } catch (const std::bad_alloc&) {
    // The connection must still be closed by the open, so nothing leaves here.
    open.error.reset();
    return RC_NO_MEMORY;
  }
}

}  // namespace

// Defined here, so the constructor and the defaulted destructor, which need the complete type,
// have to stay in this source file as well.
struct AnswerFile::State {
  explicit State(const std::string& path) : file(path) {}
  platform::AnswerFile file;
};

AnswerFile::AnswerFile(const std::string& path) : state_(std::make_unique<State>(path)) {}

AnswerFile::~AnswerFile() = default;

bool AnswerFile::Open() {
  return state_->file.Open();
}

// Opens before writing, so a caller need not have called Open; if opening fails, nothing is
// written and the result is false.
bool AnswerFile::Write(std::string_view bytes) {
  return state_->file.Open() && state_->file.Write(bytes.data(), bytes.size());
}

bool AnswerFile::Commit() {
  // Opened first, so that an empty answer still makes the file.
  return state_->file.Open() && state_->file.Commit();
}

const std::string& AnswerFile::temporaryPath() const {
  return state_->file.path();
}

// The address is checked before c_str() is used, because an embedded NUL would otherwise shorten
// it unnoticed. On failure the most specific report wins: the Error left by the token exchange,
// then the text written by the open, then the table's text for the code. The options are moved
// only after the exchange that borrows them is over.
Result<Client> Client::Open(const std::string& address, std::string_view token,
                            ClientOptions options) {
  OpenContext context{token, &options, std::nullopt};
  PKIServerHandle handle = nullptr;
  // Zeroed so that an open that fails without writing a text is seen as having none.
  char clientText[kClientTextRoom] = {};
  if (!IsServerAddress(address)) return LibraryError(RC_BAD_ARGUMENT);
  const int result = OpenConnection(address.c_str(), options.waitSeconds, &handle, clientText,
                                    TokenExchange, &context);
  if (result == RC_OK) return Client(handle, std::move(options));
  if (context.error) return *std::move(context.error);
  // The open's own text may say more than the code's (why TLS failed).
  if (clientText[0] != '\0') {
    return Error{result, ErrorOrigin::kLibrary, clientText, TextEncoding::kGbk};
  }
  return LibraryError(result);
}

// The source is left with a null handle, so its destructor cannot close the connection that now
// belongs here. The changed-settings mark travels along because it describes the connection, not
// the object.
Client::Client(Client&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      options_(std::move(other.options_)),
      settingsChanged_(other.settingsChanged_) {}

// The connection held so far is closed first, or its handle would be lost. The self-check keeps an
// assignment to itself from closing the very handle it should keep.
Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    options_ = std::move(other.options_);
    settingsChanged_ = other.settingsChanged_;
  }
  return *this;
}

Client::~Client() {
  Close();
}

void Client::Close() {
  CloseConnection(&handle_);
}

bool Client::Reusable() {
  if (handle_ == nullptr || settingsChanged_) return false;
  // Between exchanges nothing may be waiting. The exchange shuts down a
  // connection it leaves out of step, which reads here as the peer's close.
  char byte;
  // Asks for one byte without waiting: no failure and a count of 0 means the connection is open
  // and quiet. A count of 1 is a stray byte, now consumed, so after a false result the connection
  // should be closed, as the pool does.
  const platform::Received received = ChannelOf(handle_)->ReceiveReady(&byte, 1);
  return received.failure == Failure::kNone && received.count == 0;
}

// The mark is set before the exchange, since a call that fails may still have reached the server.
// From then on Reusable() is false, and the pool closes the connection instead of lending it with
// another borrower's method.
Status Client::SetSignMethod(std::string_view method) {
  settingsChanged_ = true;
  return Ask<OP_SetSignMethod>(handle_, options_, {method});
}

Result<std::string> Client::GetSignMethod() {
  return Ask<OP_GetSignMethod>(handle_, options_, {});
}

Status Client::SetEncryptMethod(std::string_view method) {
  settingsChanged_ = true;
  return Ask<OP_SetEncryptMethod>(handle_, options_, {method});
}

Result<std::string> Client::GetEncryptMethod() {
  return Ask<OP_GetEncryptMethod>(handle_, options_, {});
}

Result<std::string> Client::GetServerCertificate(int certSelector) {
  return Ask<OP_GetServerCertificate>(handle_, options_, {certSelector});
}

Result<std::string> Client::GenRandom(int randomLength) {
  return Ask<OP_GenRandom>(handle_, options_, {randomLength});
}

Result<std::string> Client::GetCertInfo(std::string_view certificate, int infoType) {
  return Ask<OP_GetCertInfo>(handle_, options_, {certificate, infoType});
}

Result<std::string> Client::GetCertInfoByOid(std::string_view certificate, std::string_view oid) {
  return Ask<OP_GetCertInfoByOid>(handle_, options_, {certificate, oid});
}

Status Client::ValidateCert(std::string_view certificate) {
  return Ask<OP_ValidateCert>(handle_, options_, {certificate});
}

Result<std::string> Client::SignData(std::string_view data) {
  return Ask<OP_SignData>(handle_, options_, {data});
}

Status Client::VerifySignedData(std::string_view certificate, std::string_view data,
                                std::string_view signature) {
  return Ask<OP_VerifySignedData>(handle_, options_, {certificate, data, signature});
}

// The path goes in as a C string, unlike data arguments, so it ends at its first NUL. The
// signature comes back in memory, with no output file involved.
Result<Bytes> Client::SignFile(const std::string& inputPath) {
  return Ask<OP_SignFile>(handle_, options_, {inputPath.c_str()});
}

Status Client::VerifySignedFile(std::string_view certificate, const std::string& inputPath,
                                std::string_view signature) {
  return Ask<OP_VerifySignedFile>(handle_, options_, {certificate, inputPath.c_str(), signature});
}

Result<Bytes> Client::EncryptData(std::string_view key, std::string_view data) {
  return Ask<OP_EncryptData>(handle_, options_, {key, data});
}

Result<Bytes> Client::DecryptData(std::string_view key, std::string_view data) {
  return Ask<OP_DecryptData>(handle_, options_, {key, data});
}

// The exchange has finished before Committed looks at its status, so the file is committed only
// once the whole answer is in it.
Status Client::EncryptFile(std::string_view key, const std::string& inputPath,
                           const std::string& outputPath) {
  AnswerFile output(outputPath);
  return Committed(EncryptFileInto(key, inputPath, output), output);
}

Status Client::DecryptFile(std::string_view key, const std::string& inputPath,
                           const std::string& outputPath) {
  AnswerFile output(outputPath);
  return Committed(DecryptFileInto(key, inputPath, output), output);
}

// Leaves the commit to the caller, who can therefore still drop the file after a success;
// EncryptFile is this plus the commit.
Status Client::EncryptFileInto(std::string_view key, const std::string& inputPath,
                               AnswerFile& output) {
  return Ask<OP_EncryptFile>(handle_, options_, {key, inputPath.c_str()}, &output.state_->file);
}

Status Client::DecryptFileInto(std::string_view key, const std::string& inputPath,
                               AnswerFile& output) {
  return Ask<OP_DecryptFile>(handle_, options_, {key, inputPath.c_str()}, &output.state_->file);
}

Result<std::string> Client::PubKeyEncrypt(std::string_view certificate, std::string_view data) {
  return Ask<OP_PubKeyEncrypt>(handle_, options_, {certificate, data});
}

// The plaintext is a bytes answer, so bytesAnswersEndWithNul decides whether a final NUL is
// removed from it.
Result<Bytes> Client::PriKeyDecrypt(std::string_view data) {
  return Ask<OP_PriKeyDecrypt>(handle_, options_, {data});
}

Result<std::string> Client::SignDataByP7(std::string_view data) {
  return Ask<OP_SignDataByP7>(handle_, options_, {data});
}

// Success means the server answered 0; any other code arrives as a server Error, so a rejected
// signature and a failed connection differ by the Error's origin. Text sent along with a 0 is
// discarded.
Status Client::VerifySignedDataByP7(std::string_view signedData) {
  return Ask<OP_VerifySignedDataByP7>(handle_, options_, {signedData});
}

Result<std::string> Client::GetP7SignDataInfo(std::string_view signedData, int infoType) {
  return Ask<OP_GetP7SignDataInfo>(handle_, options_, {signedData, infoType});
}

Result<std::string> Client::SignDataXML(std::string_view document) {
  return Ask<OP_SignDataXML>(handle_, options_, {document});
}

Status Client::VerifySignedDataXML(std::string_view signedDocument) {
  return Ask<OP_VerifySignedDataXML>(handle_, options_, {signedDocument});
}

Result<std::string> Client::GetXMLSignatureInfo(std::string_view signedDocument, int infoType) {
  return Ask<OP_GetXMLSignatureInfo>(handle_, options_, {signedDocument, infoType});
}

Result<std::string> Client::CreateTimeStampRequest(std::string_view data) {
  return Ask<OP_CreateTimeStampRequest>(handle_, options_, {data});
}

Result<std::string> Client::CreateTimeStampResponse(std::string_view request) {
  return Ask<OP_CreateTimeStampResponse>(handle_, options_, {request});
}

Status Client::VerifyTimeStamp(std::string_view data, std::string_view response) {
  return Ask<OP_VerifyTimeStamp>(handle_, options_, {data, response});
}

Result<std::string> Client::GetTimeStampInfo(std::string_view response, int infoType) {
  return Ask<OP_GetTimeStampInfo>(handle_, options_, {response, infoType});
}

}  // namespace tarsel
