#include "tarsel/client.hpp"

#include <initializer_list>
#include <new>

#include "api/call_sequence.h"
#include "api/client_error_text.h"
#include "connection/open_connection.h"
#include "operations/input_file.h"

namespace tarsel {
namespace {

// The exchange writes a client code's text here; the longest needs 29 bytes.
// The Error takes its text from the table instead.
constexpr std::size_t kClientTextRoom = 32;

Error LibraryError(int code) {
  return Error{code, ErrorOrigin::kLibrary, std::string(ClientErrorTextOf(code)),
               TextEncoding::kGbk};
}

// A server's failure text may end with a C terminator; the Error holds the
// text without it.
Error ServerError(int code, std::string_view text, TextEncoding encoding) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return Error{code, ErrorOrigin::kServer, std::string(text), encoding};
}

// One exchange in the call sequence of the exports. Nothing when the server
// answered 0, with its answer in `answer`; otherwise the Error.
std::optional<Error> Run(PKIServerHandle handle, const ClientOptions& options, bool argumentsValid,
                         Opcode opcode, std::initializer_list<RequestParam> params,
                         ResponseReader reader, ByteBuffer& answer) {
  char clientText[kClientTextRoom];
  int serverCode = 0;
  const int failure =
      Exchange({handle, clientText, argumentsValid, opcode, params, options.waitSeconds}, reader,
               serverCode, answer);
  if (failure != RC_OK) return LibraryError(failure);
  if (serverCode != 0) return ServerError(serverCode, answer.view(), options.serverTextEncoding);
  return std::nullopt;
}

Result<std::string> TextAnswer(PKIServerHandle handle, const ClientOptions& options, Opcode opcode,
                               std::initializer_list<RequestParam> params,
                               bool argumentsValid = true) {
  ByteBuffer answer;
  if (auto error = Run(handle, options, argumentsValid, opcode, params, ReadTextResponse, answer)) {
    return *std::move(error);
  }
  return std::string(answer.view());
}

Status VerifyAnswer(PKIServerHandle handle, const ClientOptions& options, Opcode opcode,
                    std::initializer_list<RequestParam> params) {
  ByteBuffer answer;
  if (auto error = Run(handle, options, true, opcode, params, ReadFailureTextResponse, answer)) {
    return *std::move(error);
  }
  return {};
}

// The one place where the reference server's trailing NUL is dropped.
Result<Bytes> BytesAnswer(PKIServerHandle handle, const ClientOptions& options, Opcode opcode,
                          std::initializer_list<RequestParam> params) {
  ByteBuffer answer;
  if (auto error = Run(handle, options, true, opcode, params, ReadBytesResponse, answer)) {
    return *std::move(error);
  }
  std::string_view bytes = answer.view();
  if (options.bytesAnswersEndWithNul && !bytes.empty() && bytes.back() == '\0') {
    bytes.remove_suffix(1);
  }
  return Bytes(bytes.begin(), bytes.end());
}

// As the file exports: the output file is opened only once the server has
// succeeded, and gets the answer's bytes exactly.
Status FileAnswer(PKIServerHandle handle, const ClientOptions& options, Opcode opcode,
                  std::initializer_list<RequestParam> params, const std::string& outputPath) {
  ByteBuffer answer;
  if (auto error = Run(handle, options, true, opcode, params, ReadBytesResponse, answer)) {
    return *std::move(error);
  }
  if (const int written = WriteAnswerFile(outputPath.c_str(), answer); written != RC_OK) {
    return LibraryError(written);
  }
  return {};
}

struct OpenContext {
  std::string_view token;
  const ClientOptions* options;
  std::optional<Error> error;
};

int TokenExchange(PKIServerHandle handle, void* context) {
  auto& open = *static_cast<OpenContext*>(context);
  try {
    ByteBuffer answer;
    open.error = Run(handle, *open.options, true, OP_OpenPKIServer, {BytesParam(open.token)},
                     ReadFailureTextResponse, answer);
    return open.error ? open.error->code : RC_OK;
  } catch (const std::bad_alloc&) {
    // The connection must still be closed by the open, so nothing leaves here.
    open.error.reset();
    return RC_NO_MEMORY;
  }
}

}  // namespace

Result<Client> Client::Open(const std::string& address, std::string_view token,
                            ClientOptions options) {
  OpenContext context{token, &options, std::nullopt};
  PKIServerHandle handle = nullptr;
  char clientText[kClientTextRoom] = {};
  const int result = OpenConnection(address.c_str(), options.waitSeconds, &handle, clientText,
                                    TokenExchange, &context);
  if (result == RC_OK) return Client(handle, options);
  if (context.error) return *std::move(context.error);
  // The open's own text may say more than the code's (why TLS failed).
  if (clientText[0] != '\0') {
    return Error{result, ErrorOrigin::kLibrary, clientText, TextEncoding::kGbk};
  }
  return LibraryError(result);
}

Client::Client(Client&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), options_(other.options_) {}

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    options_ = other.options_;
  }
  return *this;
}

Client::~Client() {
  Close();
}

void Client::Close() {
  SOF_ClosePKIServer(&handle_);
}

Status Client::SetSignMethod(std::string_view method) {
  return VerifyAnswer(handle_, options_, OP_SetSignMethod, {BytesParam(method)});
}

Result<std::string> Client::GetSignMethod() {
  return TextAnswer(handle_, options_, OP_GetSignMethod, {NoDataParam()});
}

Status Client::SetEncryptMethod(std::string_view method) {
  return VerifyAnswer(handle_, options_, OP_SetEncryptMethod, {BytesParam(method)});
}

Result<std::string> Client::GetEncryptMethod() {
  return TextAnswer(handle_, options_, OP_GetEncryptMethod, {NoDataParam()});
}

Result<std::string> Client::GetServerCertificate(int certSelector) {
  return TextAnswer(handle_, options_, OP_GetServerCertificate, {IntegerParam(certSelector)});
}

Result<std::string> Client::GenRandom(int randomLength) {
  return TextAnswer(handle_, options_, OP_GenRandom, {IntegerParam(randomLength)},
                    randomLength > 0);
}

Result<std::string> Client::GetCertInfo(std::string_view certificate, int infoType) {
  return TextAnswer(handle_, options_, OP_GetCertInfo,
                    {BytesParam(certificate), IntegerParam(infoType)});
}

Result<std::string> Client::GetCertInfoByOid(std::string_view certificate, std::string_view oid) {
  return TextAnswer(handle_, options_, OP_GetCertInfoByOid,
                    {BytesParam(certificate), BytesParam(oid)});
}

Status Client::ValidateCert(std::string_view certificate) {
  return VerifyAnswer(handle_, options_, OP_ValidateCert, {BytesParam(certificate)});
}

Result<std::string> Client::SignData(std::string_view data) {
  return TextAnswer(handle_, options_, OP_SignData, {BytesParam(data)});
}

// The data travels first, as in SOF_VerifySignedData.
Status Client::VerifySignedData(std::string_view certificate, std::string_view data,
                                std::string_view signature) {
  return VerifyAnswer(handle_, options_, OP_VerifySignedData,
                      {BytesParam(data), BytesParam(certificate), BytesParam(signature)});
}

Result<Bytes> Client::SignFile(const std::string& inputPath) {
  InputFile file(inputPath.c_str());
  return BytesAnswer(handle_, options_, OP_SignFile, {SourceParam(file)});
}

Status Client::VerifySignedFile(std::string_view certificate, const std::string& inputPath,
                                std::string_view signature) {
  InputFile file(inputPath.c_str());
  return VerifyAnswer(handle_, options_, OP_VerifySignedFile,
                      {SourceParam(file), BytesParam(certificate), BytesParam(signature)});
}

Result<Bytes> Client::EncryptData(std::string_view key, std::string_view data) {
  return BytesAnswer(handle_, options_, OP_EncryptData, {BytesParam(key), BytesParam(data)});
}

Result<Bytes> Client::DecryptData(std::string_view key, std::string_view data) {
  return BytesAnswer(handle_, options_, OP_DecryptData, {BytesParam(key), BytesParam(data)});
}

// The file of an encryption travels under the tag of data encryption.
Status Client::EncryptFile(std::string_view key, const std::string& inputPath,
                           const std::string& outputPath) {
  InputFile file(inputPath.c_str());
  return FileAnswer(handle_, options_, OP_EncryptFile,
                    {BytesParam(key), SourceParam(file, OP_EncryptData)}, outputPath);
}

Status Client::DecryptFile(std::string_view key, const std::string& inputPath,
                           const std::string& outputPath) {
  InputFile file(inputPath.c_str());
  return FileAnswer(handle_, options_, OP_DecryptFile, {BytesParam(key), SourceParam(file)},
                    outputPath);
}

Result<std::string> Client::PubKeyEncrypt(std::string_view certificate, std::string_view data) {
  return TextAnswer(handle_, options_, OP_PubKeyEncrypt,
                    {BytesParam(certificate), BytesParam(data)});
}

Result<Bytes> Client::PriKeyDecrypt(std::string_view data) {
  return BytesAnswer(handle_, options_, OP_PriKeyDecrypt, {BytesParam(data)});
}

Result<std::string> Client::SignDataByP7(std::string_view data) {
  return TextAnswer(handle_, options_, OP_SignDataByP7, {BytesParam(data)});
}

Status Client::VerifySignedDataByP7(std::string_view signedData) {
  return VerifyAnswer(handle_, options_, OP_VerifySignedDataByP7, {BytesParam(signedData)});
}

Result<std::string> Client::GetP7SignDataInfo(std::string_view signedData, int infoType) {
  return TextAnswer(handle_, options_, OP_GetP7SignDataInfo,
                    {BytesParam(signedData), IntegerParam(infoType)});
}

Result<std::string> Client::SignDataXML(std::string_view document) {
  return TextAnswer(handle_, options_, OP_SignDataXML, {BytesParam(document)});
}

Status Client::VerifySignedDataXML(std::string_view signedDocument) {
  return VerifyAnswer(handle_, options_, OP_VerifySignedDataXML, {BytesParam(signedDocument)});
}

// The server takes this information type as 2 bytes.
Result<std::string> Client::GetXMLSignatureInfo(std::string_view signedDocument, int infoType) {
  return TextAnswer(handle_, options_, OP_GetXMLSignatureInfo,
                    {BytesParam(signedDocument), IntegerParam(infoType, 2)});
}

Result<std::string> Client::CreateTimeStampRequest(std::string_view data) {
  return TextAnswer(handle_, options_, OP_CreateTimeStampRequest, {BytesParam(data)});
}

Result<std::string> Client::CreateTimeStampResponse(std::string_view request) {
  return TextAnswer(handle_, options_, OP_CreateTimeStampResponse, {BytesParam(request)});
}

Status Client::VerifyTimeStamp(std::string_view data, std::string_view response) {
  return VerifyAnswer(handle_, options_, OP_VerifyTimeStamp,
                      {BytesParam(data), BytesParam(response)});
}

Result<std::string> Client::GetTimeStampInfo(std::string_view response, int infoType) {
  return TextAnswer(handle_, options_, OP_GetTimeStampInfo,
                    {BytesParam(response), IntegerParam(infoType)});
}

}  // namespace tarsel
