// Every operation's request and answer as data: the one description that the
// exports, tarsel::Client, the tool, the server and the tests all read.
#ifndef TARSEL_PROTOCOL_OPERATIONS_H
#define TARSEL_PROTOCOL_OPERATIONS_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "protocol/frame.h"

namespace tarsel {

enum Opcode : std::int32_t {
  OP_SetSignMethod = 2,
  OP_GetSignMethod = 3,
  OP_SetEncryptMethod = 4,
  OP_GetEncryptMethod = 5,
  OP_GetServerCertificate = 8,
  OP_GetCertInfo = 9,
  OP_GetCertInfoByOid = 10,
  OP_GenRandom = 12,
  OP_ValidateCert = 13,
  OP_SignData = 14,
  OP_VerifySignedData = 15,
  OP_SignFile = 16,
  OP_VerifySignedFile = 17,
  OP_EncryptData = 18,
  OP_DecryptData = 19,
  OP_EncryptFile = 20,
  OP_DecryptFile = 21,
  OP_PubKeyEncrypt = 22,
  OP_PriKeyDecrypt = 23,
  OP_SignDataByP7 = 24,
  OP_VerifySignedDataByP7 = 25,
  OP_GetP7SignDataInfo = 26,
  OP_SignDataXML = 27,
  OP_VerifySignedDataXML = 28,
  OP_GetXMLSignatureInfo = 29,
  OP_CreateTimeStampRequest = 30,
  OP_CreateTimeStampResponse = 31,
  OP_VerifyTimeStamp = 32,
  OP_GetTimeStampInfo = 33,
  OP_OpenPKIServer = 34,
};

enum class ParamKind : std::uint8_t {
  kText,     // a text the server reads: a name, a certificate, base64
  kData,     // bytes the server takes as they are
  kFile,     // a local file's bytes
  kInteger,  // a little-endian integer of `width` bytes
  kEmpty,    // no bytes: the descriptor says offset 0 and length 0
};

// How the answer reaches the caller.
enum class Delivery : std::uint8_t {
  kText,    // the text up to its first NUL
  kVerify,  // nothing on success
  // The answer's bytes exactly; the reference server ends them with one NUL
  // of its own, so that a C caller may read them as a string.
  kBytes,
  kFile,  // the answer's bytes become a local file
};

struct ParamShape {
  ParamKind kind = ParamKind::kEmpty;
  // Which of the caller's arguments, counted from 0 in the order the caller
  // passes them, this parameter carries; wire order and call order differ.
  std::uint8_t argument = 0;
  std::uint8_t width = 0;
  int tag = kTagOfOpcode;
  // A count the caller must give above 0, or the call is refused unsent.
  bool positive = false;
};

constexpr ParamShape Text(std::uint8_t argument) {
  return {ParamKind::kText, argument, 0, kTagOfOpcode, false};
}
constexpr ParamShape Data(std::uint8_t argument) {
  return {ParamKind::kData, argument, 0, kTagOfOpcode, false};
}
constexpr ParamShape File(std::uint8_t argument, int tag = kTagOfOpcode) {
  return {ParamKind::kFile, argument, 0, tag, false};
}
constexpr ParamShape Integer(std::uint8_t argument, std::uint8_t width = 4) {
  return {ParamKind::kInteger, argument, width, kTagOfOpcode, false};
}
constexpr ParamShape Count(std::uint8_t argument) {
  return {ParamKind::kInteger, argument, 4, kTagOfOpcode, true};
}
constexpr ParamShape Empty() {
  return {};
}

constexpr std::size_t kMaxParams = 3;

struct Operation {
  constexpr Operation(Opcode code, std::string_view operationName, Delivery answer,
                      std::initializer_list<ParamShape> shapes)
      : opcode(code), name(operationName), delivery(answer), paramCount(shapes.size()) {
    for (std::size_t i = 0; i < shapes.size() && i < kMaxParams; ++i) params[i] = shapes.begin()[i];
  }

  // The tag that the descriptor of parameter `index` carries.
  constexpr std::uint8_t TagOf(std::size_t index) const {
    const int tag = params[index].tag;
    return static_cast<std::uint8_t>(tag == kTagOfOpcode ? opcode : tag);
  }
  // How many arguments the caller passes: one for each parameter with bytes.
  constexpr std::size_t ArgumentCount() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < paramCount; ++i) count += params[i].kind != ParamKind::kEmpty;
    return count;
  }

  Opcode opcode;
  // The export's name without SOF_; also what the server's log calls it.
  std::string_view name;
  Delivery delivery;
  std::size_t paramCount;
  ParamShape params[kMaxParams] = {};
};

inline constexpr Operation kOperations[] = {
    {OP_SetSignMethod, "SetSignMethod", Delivery::kVerify, {Text(0)}},
    {OP_GetSignMethod, "GetSignMethod", Delivery::kText, {Empty()}},
    {OP_SetEncryptMethod, "SetEncryptMethod", Delivery::kVerify, {Text(0)}},
    {OP_GetEncryptMethod, "GetEncryptMethod", Delivery::kText, {Empty()}},
    {OP_GetServerCertificate, "GetServerCertificate", Delivery::kText, {Integer(0)}},
    {OP_GetCertInfo, "GetCertInfo", Delivery::kText, {Text(0), Integer(1)}},
    {OP_GetCertInfoByOid, "GetCertInfoByOid", Delivery::kText, {Text(0), Text(1)}},
    {OP_GenRandom, "GenRandom", Delivery::kText, {Count(0)}},
    {OP_ValidateCert, "ValidateCert", Delivery::kVerify, {Text(0)}},
    {OP_SignData, "SignData", Delivery::kText, {Data(0)}},
    // The data travels first, although the caller passes it between the two
    // companion texts.
    {OP_VerifySignedData, "VerifySignedData", Delivery::kVerify, {Data(1), Text(0), Text(2)}},
    {OP_SignFile, "SignFile", Delivery::kBytes, {File(0)}},
    {OP_VerifySignedFile, "VerifySignedFile", Delivery::kVerify, {File(1), Text(0), Text(2)}},
    {OP_EncryptData, "EncryptData", Delivery::kBytes, {Text(0), Data(1)}},
    {OP_DecryptData, "DecryptData", Delivery::kBytes, {Text(0), Text(1)}},
    // The server expects the file of an encryption under the tag of data
    // encryption.
    {OP_EncryptFile, "EncryptFile", Delivery::kFile, {Text(0), File(1, OP_EncryptData)}},
    {OP_DecryptFile, "DecryptFile", Delivery::kFile, {Text(0), File(1)}},
    {OP_PubKeyEncrypt, "PubKeyEncrypt", Delivery::kText, {Text(0), Data(1)}},
    {OP_PriKeyDecrypt, "PriKeyDecrypt", Delivery::kBytes, {Text(0)}},
    {OP_SignDataByP7, "SignDataByP7", Delivery::kText, {Data(0)}},
    {OP_VerifySignedDataByP7, "VerifySignedDataByP7", Delivery::kVerify, {Text(0)}},
    {OP_GetP7SignDataInfo, "GetP7SignDataInfo", Delivery::kText, {Text(0), Integer(1)}},
    {OP_SignDataXML, "SignDataXML", Delivery::kText, {Text(0)}},
    {OP_VerifySignedDataXML, "VerifySignedDataXML", Delivery::kVerify, {Text(0)}},
    // The server takes this information type as 2 bytes.
    {OP_GetXMLSignatureInfo, "GetXMLSignatureInfo", Delivery::kText, {Text(0), Integer(1, 2)}},
    {OP_CreateTimeStampRequest, "CreateTimeStampRequest", Delivery::kText, {Data(0)}},
    {OP_CreateTimeStampResponse, "CreateTimeStampResponse", Delivery::kText, {Text(0)}},
    {OP_VerifyTimeStamp, "VerifyTimeStamp", Delivery::kVerify, {Data(0), Text(1)}},
    {OP_GetTimeStampInfo, "GetTimeStampInfo", Delivery::kText, {Text(0), Integer(1)}},
    {OP_OpenPKIServer, "OpenPKIServer", Delivery::kVerify, {Text(0)}},
};

// A row's arguments are 0 to n-1 once each, an integer is 2 or 4 bytes, and
// one file at most is read into a frame.
constexpr bool WellFormed(const Operation& operation) {
  if (operation.paramCount > kMaxParams) return false;
  unsigned arguments = 0;
  int files = 0;
  for (std::size_t i = 0; i < operation.paramCount; ++i) {
    const ParamShape& param = operation.params[i];
    if (param.kind == ParamKind::kEmpty) continue;
    const unsigned bit = 1u << param.argument;
    if (param.argument >= operation.ArgumentCount() || (arguments & bit) != 0) return false;
    arguments |= bit;
    if (param.kind == ParamKind::kInteger && param.width != 2 && param.width != 4) return false;
    files += param.kind == ParamKind::kFile;
  }
  return files <= 1;
}

constexpr bool TableWellFormed() {
  std::int32_t previous = 0;
  for (const Operation& operation : kOperations) {
    if (operation.opcode <= previous || !WellFormed(operation)) return false;
    previous = operation.opcode;
  }
  return true;
}
static_assert(TableWellFormed(), "an operation row is malformed or out of order");

// The row of `opcode`; nullptr for an opcode that names no operation.
constexpr const Operation* FindOperation(std::int32_t opcode) {
  for (const Operation& operation : kOperations) {
    if (operation.opcode == opcode) return &operation;
  }
  return nullptr;
}

// The row of an opcode that has one: a compile-time constant where it can be.
constexpr const Operation& OperationOf(Opcode opcode) {
  return *FindOperation(opcode);
}

}  // namespace tarsel

#endif
