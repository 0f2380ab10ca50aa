#include "handlers/handler.h"
#include "handlers/handlers.h"

namespace tarsel::server {

void HandlerRegistry::Add(const HandlerEntry& entry) {
  entries_.push_back(entry);
}

const HandlerEntry* HandlerRegistry::EntryFor(std::int32_t opcode) const {
  for (const HandlerEntry& entry : entries_) {
    if (entry.opcode == opcode) return &entry;
  }
  return nullptr;
}

HandlerFunction HandlerRegistry::Find(std::int32_t opcode) const {
  const HandlerEntry* entry = EntryFor(opcode);
  return entry != nullptr ? entry->handler : nullptr;
}

unsigned HandlerRegistry::HeldPerRequestByte(std::int32_t opcode) const {
  const HandlerEntry* entry = EntryFor(opcode);
  return entry != nullptr ? entry->heldPerRequestByte : 0;
}

namespace {

// The open (34) is the router's own: it decides whether a connection may
// reach any handler at all. Signing digests the bytes in place; base64 makes
// an answer a third larger than its bytes; CMS and XML build trees and copies
// of their input.
constexpr HandlerEntry kHandlers[] = {
    {OP_SetSignMethod, SetSignMethod},
    {OP_GetSignMethod, GetSignMethod},
    {OP_SetEncryptMethod, SetEncryptMethod},
    {OP_GetEncryptMethod, GetEncryptMethod},
    {OP_GetServerCertificate, GetServerCertificate},
    {OP_GetCertInfo, GetCertInfo},
    {OP_GetCertInfoByOid, GetCertInfoByOid},
    {OP_GenRandom, GenRandom},
    {OP_ValidateCert, ValidateCert},
    {OP_SignData, Sign, 0},
    {OP_VerifySignedData, Verify, 1},
    {OP_SignFile, Sign, 0},
    {OP_VerifySignedFile, Verify, 1},
    {OP_EncryptData, EncryptData, 3},
    {OP_DecryptData, DecryptData},
    {OP_EncryptFile, EncryptFile},
    {OP_DecryptFile, DecryptFile},
    {OP_PubKeyEncrypt, PubKeyEncrypt},
    {OP_PriKeyDecrypt, PriKeyDecrypt},
    {OP_SignDataByP7, SignDataByP7, 4},
    {OP_VerifySignedDataByP7, VerifySignedDataByP7, 3},
    {OP_GetP7SignDataInfo, GetP7SignDataInfo, 3},
    {OP_SignDataXML, SignDataXml, 6},
    {OP_VerifySignedDataXML, VerifySignedDataXml, 6},
    {OP_GetXMLSignatureInfo, GetXmlSignatureInfoHandler, 6},
    {OP_CreateTimeStampRequest, CreateTimeStampRequestHandler, 0},
    {OP_CreateTimeStampResponse, CreateTimeStampResponseHandler},
    {OP_VerifyTimeStamp, VerifyTimeStampHandler},
    {OP_GetTimeStampInfo, GetTimeStampInfoHandler},
};

}  // namespace

void RegisterAllHandlers(HandlerRegistry& registry) {
  for (const HandlerEntry& entry : kHandlers) registry.Add(entry);
}

}  // namespace tarsel::server
