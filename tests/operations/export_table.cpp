/*
 * Lists the exports by hand as rows of name, shape, slot letters and a lambda, and calls them with
 * valid arguments. The letters drive everything: ExportArgs::Call turns each into one pointer, in
 * order, and the row's lambda picks the pointers up by position. The filters copy rows out of the
 * one static table, for use as test parameters.
 */
#include "export_table.h"

#include <cstring>

namespace tarsel::testing {
namespace {

using H = PKIServerHandle;
using A = char* const*;

}  // namespace

const std::vector<ExportRow>& AllExports() {
  // A row's letters and its lambda must be changed together: "tife" means that a[0] is a text,
  // a[1] the input path, a[2] the output path and a[3] the error buffer. Integers have no letter
  // and are fixed in the lambda, 8 for GenRandom's length and 1 elsewhere. The table is static, so
  // a reference to a row stays valid for the whole run.
  static const std::vector<ExportRow> rows = {
      {"SetSignMethod", Shape::kVerify, "te",
       [](H h, A a) { return SOF_SetSignMethod(h, a[0], a[1]); }},
      {"GetSignMethod", Shape::kText, "oe",
       [](H h, A a) { return SOF_GetSignMethod(h, a[0], a[1]); }},
      {"SetEncryptMethod", Shape::kVerify, "te",
       [](H h, A a) { return SOF_SetEncryptMethod(h, a[0], a[1]); }},
      {"GetEncryptMethod", Shape::kText, "oe",
       [](H h, A a) { return SOF_GetEncryptMethod(h, a[0], a[1]); }},
      {"GetServerCertificate", Shape::kText, "oe",
       [](H h, A a) { return SOF_GetServerCertificate(h, 1, a[0], a[1]); }},
      {"GenRandom", Shape::kText, "oe", [](H h, A a) { return SOF_GenRandom(h, 8, a[0], a[1]); }},
      {"GetCertInfo", Shape::kText, "toe",
       [](H h, A a) { return SOF_GetCertInfo(h, a[0], 1, a[1], a[2]); }},
      {"GetCertInfoByOid", Shape::kText, "ttoe",
       [](H h, A a) { return SOF_GetCertInfoByOid(h, a[0], a[1], a[2], a[3]); }},
      {"ValidateCert", Shape::kVerify, "te",
       [](H h, A a) { return SOF_ValidateCert(h, a[0], a[1]); }},
      {"SignData", Shape::kText, "toe", [](H h, A a) { return SOF_SignData(h, a[0], a[1], a[2]); }},
      {"VerifySignedData", Shape::kVerify, "ttte",
       [](H h, A a) { return SOF_VerifySignedData(h, a[0], a[1], a[2], a[3]); }},
      {"SignFile", Shape::kBytes, "ioe",
       [](H h, A a) { return SOF_SignFile(h, a[0], a[1], a[2]); }},
      {"VerifySignedFile", Shape::kVerify, "tite",
       [](H h, A a) { return SOF_VerifySignedFile(h, a[0], a[1], a[2], a[3]); }},
      {"EncryptData", Shape::kBytes, "ttoe",
       [](H h, A a) { return SOF_EncryptData(h, a[0], a[1], a[2], a[3]); }},
      {"DecryptData", Shape::kBytes, "ttoe",
       [](H h, A a) { return SOF_DecryptData(h, a[0], a[1], a[2], a[3]); }},
      {"EncryptFile", Shape::kFile, "tife",
       [](H h, A a) { return SOF_EncryptFile(h, a[0], a[1], a[2], a[3]); }},
      {"DecryptFile", Shape::kFile, "tife",
       [](H h, A a) { return SOF_DecryptFile(h, a[0], a[1], a[2], a[3]); }},
      {"PubKeyEncrypt", Shape::kText, "ttoe",
       [](H h, A a) { return SOF_PubKeyEncrypt(h, a[0], a[1], a[2], a[3]); }},
      {"PriKeyDecrypt", Shape::kBytes, "toe",
       [](H h, A a) { return SOF_PriKeyDecrypt(h, a[0], a[1], a[2]); }},
      {"SignDataByP7", Shape::kText, "toe",
       [](H h, A a) { return SOF_SignDataByP7(h, a[0], a[1], a[2]); }},
      {"VerifySignedDataByP7", Shape::kVerify, "te",
       [](H h, A a) { return SOF_VerifySignedDataByP7(h, a[0], a[1]); }},
      {"GetP7SignDataInfo", Shape::kText, "toe",
       [](H h, A a) { return SOF_GetP7SignDataInfo(h, a[0], 1, a[1], a[2]); }},
      {"SignDataXML", Shape::kText, "toe",
       [](H h, A a) { return SOF_SignDataXML(h, a[0], a[1], a[2]); }},
      {"VerifySignedDataXML", Shape::kVerify, "te",
       [](H h, A a) { return SOF_VerifySignedDataXML(h, a[0], a[1]); }},
      {"GetXMLSignatureInfo", Shape::kText, "toe",
       [](H h, A a) { return SOF_GetXMLSignatureInfo(h, a[0], 1, a[1], a[2]); }},
      {"CreateTimeStampRequest", Shape::kText, "toe",
       [](H h, A a) { return SOF_CreateTimeStampRequest(h, a[0], a[1], a[2]); }},
      {"CreateTimeStampResponse", Shape::kText, "toe",
       [](H h, A a) { return SOF_CreateTimeStampResponse(h, a[0], a[1], a[2]); }},
      {"VerifyTimeStamp", Shape::kVerify, "tte",
       [](H h, A a) { return SOF_VerifyTimeStamp(h, a[0], a[1], a[2]); }},
      {"GetTimeStampInfo", Shape::kText, "toe",
       [](H h, A a) { return SOF_GetTimeStampInfo(h, a[0], 1, a[1], a[2]); }},
  };
  return rows;
}

std::vector<ExportRow> ExportsWithSlot(char slot) {
  std::vector<ExportRow> rows;
  for (const ExportRow& row : AllExports()) {
    // strchr also finds the terminator, so asking for '\0' would return every row. The letter 'f'
    // returns EncryptFile and DecryptFile.
    if (std::strchr(row.slots, slot) != nullptr) rows.push_back(row);
  }
  return rows;
}

// Keeps the table's order, and the result may be empty if no row has the shape.
std::vector<ExportRow> ExportsOfShape(Shape shape) {
  std::vector<ExportRow> rows;
  for (const ExportRow& row : AllExports()) {
    if (row.shape == shape) rows.push_back(row);
  }
  return rows;
}

// gtest builds the test's name from this, so the names in the table must be unique and made of
// letters and digits.
std::string RowName(const ::testing::TestParamInfo<ExportRow>& info) {
  return info.param.name;
}

// Only a reference to the row is kept, so the row must live as long as this object. Writing both
// files here puts them back to their known content even if an earlier call on the same directory
// changed them.
ExportArgs::ExportArgs(const ExportRow& exportRow, const TempDir& dir)
    : row(exportRow),
      inputPath(dir.Write("input", kInputBytes)),
      outputPath(dir.Write("output", kOldOutput)) {}

// The pointers are collected anew on each call, so a path a test assigns after construction is the
// one passed.
int ExportArgs::Call(PKIServerHandle handle, int nullSlot) {
  std::vector<char*> args;
  for (const char* slot = row.slots; *slot != '\0'; ++slot) {
    switch (*slot) {
      case 't':
        // Each 't' gets the same string: for "ttte" the export receives one pointer three times.
        args.push_back(text.data());
        break;
      case 'i':
        args.push_back(inputPath.data());
        break;
      case 'f':
        args.push_back(outputPath.data());
        break;
      case 'o':
        args.push_back(output.bytes);
        break;
      // Stands for 'e', but any letter not named above would get the error buffer as well.
      default:
        args.push_back(error.bytes);
        break;
    }
  }
  // Replaced after all slots are filled, so the others keep their positions: with "tife" and 2,
  // only the output path becomes NULL. The index must be below the number of letters.
  if (nullSlot >= 0) args[static_cast<std::size_t>(nullSlot)] = nullptr;
  // The vector holds just the pointers; what they lead to belongs to this object, so the results
  // can be read from it after the call.
  return row.call(handle, args.data());
}

}  // namespace tarsel::testing
