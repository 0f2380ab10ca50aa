#include "export_calls.h"

#include <algorithm>

#include "protocol/byte_order.h"

namespace tarsel {

void PrintTo(const Operation& operation, std::ostream* out) {
  *out << operation.name;
}

}  // namespace tarsel

namespace tarsel::testing {
namespace {

using H = PKIServerHandle;
using A = char* const*;

// The order here is the order of AllExports. Each lambda's indexes must follow the letters SlotsOf
// gives for that operation. An integer takes no slot: in GetCertInfo it stands between a[0] and
// a[1], and the pointers are still numbered 0, 1, 2. The lambdas capture nothing, which lets them
// convert to the plain function pointer ExportCall.
const std::pair<Opcode, ExportCall> kCalls[] = {
    {OP_SetSignMethod, [](H h, A a, int) { return SOF_SetSignMethod(h, a[0], a[1]); }},
    {OP_GetSignMethod, [](H h, A a, int) { return SOF_GetSignMethod(h, a[0], a[1]); }},
    {OP_SetEncryptMethod, [](H h, A a, int) { return SOF_SetEncryptMethod(h, a[0], a[1]); }},
    {OP_GetEncryptMethod, [](H h, A a, int) { return SOF_GetEncryptMethod(h, a[0], a[1]); }},
    {OP_GetServerCertificate,
     [](H h, A a, int n) { return SOF_GetServerCertificate(h, n, a[0], a[1]); }},
    {OP_GetCertInfo, [](H h, A a, int n) { return SOF_GetCertInfo(h, a[0], n, a[1], a[2]); }},
    {OP_GetCertInfoByOid,
     [](H h, A a, int) { return SOF_GetCertInfoByOid(h, a[0], a[1], a[2], a[3]); }},
    {OP_GenRandom, [](H h, A a, int n) { return SOF_GenRandom(h, n, a[0], a[1]); }},
    {OP_ValidateCert, [](H h, A a, int) { return SOF_ValidateCert(h, a[0], a[1]); }},
    {OP_SignData, [](H h, A a, int) { return SOF_SignData(h, a[0], a[1], a[2]); }},
    {OP_VerifySignedData,
     [](H h, A a, int) { return SOF_VerifySignedData(h, a[0], a[1], a[2], a[3]); }},
    {OP_SignFile, [](H h, A a, int) { return SOF_SignFile(h, a[0], a[1], a[2]); }},
    {OP_VerifySignedFile,
     [](H h, A a, int) { return SOF_VerifySignedFile(h, a[0], a[1], a[2], a[3]); }},
    {OP_EncryptData, [](H h, A a, int) { return SOF_EncryptData(h, a[0], a[1], a[2], a[3]); }},
    {OP_DecryptData, [](H h, A a, int) { return SOF_DecryptData(h, a[0], a[1], a[2], a[3]); }},
    {OP_EncryptFile, [](H h, A a, int) { return SOF_EncryptFile(h, a[0], a[1], a[2], a[3]); }},
    {OP_DecryptFile, [](H h, A a, int) { return SOF_DecryptFile(h, a[0], a[1], a[2], a[3]); }},
    {OP_PubKeyEncrypt, [](H h, A a, int) { return SOF_PubKeyEncrypt(h, a[0], a[1], a[2], a[3]); }},
    {OP_PriKeyDecrypt, [](H h, A a, int) { return SOF_PriKeyDecrypt(h, a[0], a[1], a[2]); }},
    {OP_SignDataByP7, [](H h, A a, int) { return SOF_SignDataByP7(h, a[0], a[1], a[2]); }},
    {OP_VerifySignedDataByP7,
     [](H h, A a, int) { return SOF_VerifySignedDataByP7(h, a[0], a[1]); }},
    {OP_GetP7SignDataInfo,
     [](H h, A a, int n) { return SOF_GetP7SignDataInfo(h, a[0], n, a[1], a[2]); }},
    {OP_SignDataXML, [](H h, A a, int) { return SOF_SignDataXML(h, a[0], a[1], a[2]); }},
    {OP_VerifySignedDataXML, [](H h, A a, int) { return SOF_VerifySignedDataXML(h, a[0], a[1]); }},
    {OP_GetXMLSignatureInfo,
     [](H h, A a, int n) { return SOF_GetXMLSignatureInfo(h, a[0], n, a[1], a[2]); }},
    {OP_CreateTimeStampRequest,
     [](H h, A a, int) { return SOF_CreateTimeStampRequest(h, a[0], a[1], a[2]); }},
    {OP_CreateTimeStampResponse,
     [](H h, A a, int) { return SOF_CreateTimeStampResponse(h, a[0], a[1], a[2]); }},
    {OP_VerifyTimeStamp, [](H h, A a, int) { return SOF_VerifyTimeStamp(h, a[0], a[1], a[2]); }},
    {OP_GetTimeStampInfo,
     [](H h, A a, int n) { return SOF_GetTimeStampInfo(h, a[0], n, a[1], a[2]); }},
};

// The parameter that carries argument `index` of the caller's call.
const ParamShape* ShapeOfArgument(const Operation& operation, std::size_t index) {
  // Parameters are searched by the argument they carry, because their position in the request need
  // not be the caller's. Empty ones carry no argument, so their `argument` value must not be
  // matched.
  for (std::size_t i = 0; i < operation.paramCount; ++i) {
    const ParamShape& shape = operation.params[i];
    if (shape.kind != ParamKind::kEmpty && shape.argument == index) return &shape;
  }
  // SlotsOf and Slots dereference the result unchecked, so every index below ArgumentCount() must
  // have its parameter.
  return nullptr;
}

// Inputs come first in the caller's order, then the output if there is one, then the error buffer.
// A text and a file delivered to a file give "ti", then 'f', then 'e': "tife".
std::string SlotsOf(const Operation& operation) {
  std::string slots;
  for (std::size_t i = 0; i < operation.ArgumentCount(); ++i) {
    const ParamKind kind = ShapeOfArgument(operation, i)->kind;
    if (kind != ParamKind::kInteger) slots += kind == ParamKind::kFile ? 'i' : 't';
  }
  // A verify delivery adds no letter, since such an export has no output parameter.
  if (operation.delivery == Delivery::kText || operation.delivery == Delivery::kBytes) slots += 'o';
  if (operation.delivery == Delivery::kFile) slots += 'f';
  return slots + 'e';
}

}  // namespace

const std::vector<ExportRow>& AllExports() {
  // Built on first use and kept to the end of the program, so references to its rows stay valid.
  static const std::vector<ExportRow> rows = [] {
    std::vector<ExportRow> all;
    for (const auto& [opcode, call] : kCalls) {
      const Operation& operation = OperationOf(opcode);
      // The row keeps the operation's address, not a copy, and ExportArgs reads the operation
      // through it later.
      all.push_back(
          {&operation, std::string(operation.name), operation.delivery, SlotsOf(operation), call});
    }
    return all;
  }();
  return rows;
}

std::vector<ExportRow> ExportsWithSlot(char slot) {
  std::vector<ExportRow> rows;
  for (const ExportRow& row : AllExports()) {
    // Rows are copied, but a copy still points to the same Operation.
    if (row.slots.find(slot) != std::string::npos) rows.push_back(row);
  }
  return rows;
}

std::vector<ExportRow> ExportsOfShape(Shape shape) {
  std::vector<ExportRow> rows;
  for (const ExportRow& row : AllExports()) {
    if (row.shape == shape) rows.push_back(row);
  }
  return rows;
}

const ExportRow* ExportOf(Opcode opcode) {
  for (const ExportRow& row : AllExports()) {
    if (row.operation->opcode == opcode) return &row;
  }
  return nullptr;
}

// The result becomes part of the test's name, so gtest needs it to be unique within a suite and
// free of spaces and punctuation.
std::string RowName(const ::testing::TestParamInfo<ExportRow>& info) {
  return info.param.name;
}

std::vector<Operation> RowsButTheOpen() {
  std::vector<Operation> rows;
  for (const Operation& operation : kOperations) {
    if (operation.opcode != OP_OpenPKIServer) rows.push_back(operation);
  }
  return rows;
}

std::string OperationName(const ::testing::TestParamInfo<Operation>& info) {
  return std::string(info.param.name);
}

// The row is held by reference and must outlive this object. Texts beyond the third stay empty.
// Both files are rewritten on each construction, so two objects on one directory share them.
ExportArgs::ExportArgs(const ExportRow& exportRow, const TempDir& dir)
    : row(exportRow),
      texts{"first", "second", "third"},
      inputPath(dir.Write("input", kInputBytes)),
      outputPath(dir.Write("output", kOldOutput)) {}

// The pointers lead into this object's own strings and buffers. Call asks for them anew each time,
// because a test may assign another path after construction.
std::vector<char*> ExportArgs::Slots() {
  std::vector<char*> slots;
  for (std::size_t i = 0; i < row.operation->ArgumentCount(); ++i) {
    const ParamKind kind = ShapeOfArgument(*row.operation, i)->kind;
    if (kind == ParamKind::kFile) slots.push_back(inputPath.data());
    // Texts are picked by argument index, not by slot count among texts: with a file as argument
    // 1, the texts around it are "first" and "third".
    if (kind == ParamKind::kText || kind == ParamKind::kData) slots.push_back(texts[i].data());
  }
  if (row.shape == Shape::kText || row.shape == Shape::kBytes) slots.push_back(output.bytes);
  if (row.shape == Shape::kFile) slots.push_back(outputPath.data());
  slots.push_back(error.bytes);
  return slots;
}

int ExportArgs::Call(PKIServerHandle handle, int nullSlot) {
  std::vector<char*> slots = Slots();
  // The index counts pointer slots, not the export's parameters, and must be below the number of
  // slots; a negative one leaves them all in place.
  if (nullSlot >= 0) slots[static_cast<std::size_t>(nullSlot)] = nullptr;
  return row.call(handle, slots.data(), integer);
}

std::string ExportArgs::SentFrame() {
  PeerSession session(Answer(ResponseFrame(0, "")));
  const int code = Call(session.handle());
  const PeerConnection sent = session.Finish();
  if (code != RC_OK || sent.frames.size() != 1) {
    ADD_FAILURE() << row.name << " gave " << code << " after " << sent.frames.size() << " frames";
    return {};
  }
  return sent.frames[0];
}

void ExpectSendsTheExportsFrame(const Operation& operation,
                                const std::function<std::string(ExportArgs& args)>& call) {
  const ExportRow* row = ExportOf(operation.opcode);
  ASSERT_NE(row, nullptr) << "no export call for this row";
  const TempDir dir;
  ExportArgs args(*row, dir);
  args.integer = 0x12345;
  args.inputPath = dir.Write("binary", std::string("\0\r\n\xFF", 4));
  const std::string exported = args.SentFrame();
  ASSERT_FALSE(exported.empty());
  EXPECT_EQ(ToHex(call(args)), ToHex(exported));
}

std::string ExportArgs::WireBytes(const ParamShape& shape) const {
  switch (shape.kind) {
    case ParamKind::kText:
    case ParamKind::kData:
      return texts[shape.argument];
    case ParamKind::kFile:
      // Read at the time of asking, so the result follows a path or content changed since
      // construction.
      return ReadFile(inputPath);
    case ParamKind::kInteger: {
      char bytes[4];
      StoreInt32(bytes, integer);
      // The integer is stored in four bytes and the first `width` of them are kept, so the width
      // must not exceed 4.
      return std::string(bytes, shape.width);
    }
    case ParamKind::kEmpty:
      break;
  }
  return {};
}

}  // namespace tarsel::testing
