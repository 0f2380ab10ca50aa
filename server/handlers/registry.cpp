#include "handlers/handler.h"
#include "handlers/handlers.h"

namespace tarsel::server {

// Appends without looking for the opcode, so a repeated one is kept as a second entry.
void HandlerRegistry::Add(const HandlerEntry& entry) {
  entries_.push_back(entry);
}

const HandlerEntry* HandlerRegistry::EntryFor(std::int32_t opcode) const {
  for (const HandlerEntry& entry : entries_) {
    if (entry.opcode == opcode) return &entry;
  }
  return nullptr;
}

unsigned HandlerRegistry::HeldPerRequestByte(std::int32_t opcode) const {
  const HandlerEntry* entry = EntryFor(opcode);
  return entry != nullptr ? entry->heldPerRequestByte : 0;
}

namespace {

// The open (34) is the router's own: it decides whether a connection may
// reach any handler at all. Signing digests the bytes in place (a large
// file's as they arrive, so SignFile holds nothing of them); base64 makes
// an answer a third larger than its bytes; a large file's cipher writes its
// answer over the frame; CMS and XML build trees and copies
// of their input. The method settings go with the family that uses them
// to make something: a sign method with sign, an encrypt method with encrypt.
constexpr HandlerEntry kHandlers[] = {
    {OP_SetSignMethod, SetSignMethod, Family::kSign},
    {OP_GetSignMethod, GetSignMethod, Family::kSign},
    {OP_SetEncryptMethod, SetEncryptMethod, Family::kEncrypt},
    {OP_GetEncryptMethod, GetEncryptMethod, Family::kEncrypt},
    {OP_GetServerCertificate, GetServerCertificate, Family::kCertificates},
    {OP_GetCertInfo, GetCertInfo, Family::kCertificates},
    {OP_GetCertInfoByOid, GetCertInfoByOid, Family::kCertificates},
    {OP_GenRandom, GenRandom, Family::kRandom},
    {OP_ValidateCert, ValidateCert, Family::kCertificates},
    {OP_SignData, Sign, Family::kSign, 0},
    {OP_VerifySignedData, Verify, Family::kVerify, 1},
    {OP_SignFile, Sign, Family::kSign, 0, SignSink},
    {OP_VerifySignedFile, Verify, Family::kVerify, 1},
    {OP_EncryptData, EncryptData, Family::kEncrypt, 3},
    {OP_DecryptData, DecryptData, Family::kDecrypt},
    {OP_EncryptFile, EncryptFile, Family::kEncrypt, 0},
    {OP_DecryptFile, DecryptFile, Family::kDecrypt, 0},
    {OP_PubKeyEncrypt, PubKeyEncrypt, Family::kEncrypt},
    {OP_PriKeyDecrypt, PriKeyDecrypt, Family::kDecrypt},
    {OP_SignDataByP7, SignDataByP7, Family::kPkcs7, 4},
    {OP_VerifySignedDataByP7, VerifySignedDataByP7, Family::kPkcs7, 3},
    {OP_GetP7SignDataInfo, GetP7SignDataInfo, Family::kPkcs7, 3},
    {OP_SignDataXML, SignDataXml, Family::kXml, 6},
    {OP_VerifySignedDataXML, VerifySignedDataXml, Family::kXml, 6},
    {OP_GetXMLSignatureInfo, GetXmlSignatureInfoHandler, Family::kXml, 6},
    {OP_CreateTimeStampRequest, CreateTimeStampRequestHandler, Family::kTimestamp, 0},
    {OP_CreateTimeStampResponse, CreateTimeStampResponseHandler, Family::kTimestamp},
    {OP_VerifyTimeStamp, VerifyTimeStampHandler, Family::kTimestamp},
    {OP_GetTimeStampInfo, GetTimeStampInfoHandler, Family::kTimestamp},
};

}  // namespace

// Appends rather than replaces, so calling it twice on one registry would double every entry.
void RegisterAllHandlers(HandlerRegistry& registry) {
  for (const HandlerEntry& entry : kHandlers) registry.Add(entry);
}

}  // namespace tarsel::server
