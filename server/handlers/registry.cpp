/*
 * Maps opcodes to the functions that answer them. RegisterAllHandlers copies a constant table, row
 * by row, into a HandlerRegistry, and Find then searches that copy. Registration has to be
 * finished before lookups start, because Add can reallocate the vector that Find walks. Sign and
 * Verify each stand in two rows, since the data and file opcodes share them.
 */
#include "handlers/handler.h"
#include "handlers/handlers.h"

namespace tarsel::server {

// Appends without looking for the opcode, so a repeated one is kept as a second entry.
void HandlerRegistry::Add(const HandlerEntry& entry) {
  entries_.push_back(entry);
}

// A linear scan in the order of adding: for a repeated opcode the first entry wins and later ones
// are never reached. The caller must check for null before calling the result.
HandlerFunction HandlerRegistry::Find(std::int32_t opcode) const {
  for (const HandlerEntry& entry : entries_) {
    if (entry.opcode == opcode) return entry.handler;
  }
  return nullptr;
}

namespace {

// The open (34) is the router's own: it decides whether a connection may
// reach any handler at all.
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
    {OP_SignData, Sign},
    {OP_VerifySignedData, Verify},
    {OP_SignFile, Sign},
    {OP_VerifySignedFile, Verify},
    {OP_EncryptData, EncryptData},
    {OP_DecryptData, DecryptData},
    {OP_EncryptFile, EncryptFile},
    {OP_DecryptFile, DecryptFile},
    {OP_PubKeyEncrypt, PubKeyEncrypt},
    {OP_PriKeyDecrypt, PriKeyDecrypt},
    {OP_SignDataByP7, SignDataByP7},
    {OP_VerifySignedDataByP7, VerifySignedDataByP7},
    {OP_GetP7SignDataInfo, GetP7SignDataInfo},
    {OP_SignDataXML, SignDataXml},
    {OP_VerifySignedDataXML, VerifySignedDataXml},
    {OP_GetXMLSignatureInfo, GetXmlSignatureInfoHandler},
    {OP_CreateTimeStampRequest, CreateTimeStampRequestHandler},
    {OP_CreateTimeStampResponse, CreateTimeStampResponseHandler},
    {OP_VerifyTimeStamp, VerifyTimeStampHandler},
    {OP_GetTimeStampInfo, GetTimeStampInfoHandler},
};

}  // namespace

// Appends rather than replaces, so calling it twice on one registry would double every entry.
void RegisterAllHandlers(HandlerRegistry& registry) {
  for (const HandlerEntry& entry : kHandlers) registry.Add(entry);
}

}  // namespace tarsel::server
