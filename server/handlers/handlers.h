// Every handler the registry's table names, by family; registry.cpp pairs
// each with its opcodes.
#ifndef TARSEL_SERVER_HANDLERS_HANDLERS_H
#define TARSEL_SERVER_HANDLERS_HANDLERS_H

#include "handlers/handler.h"

namespace tarsel::server {

using Handler = Reply(const Request& request, SessionState& session, const ServerContext& context);

// session_handlers.cpp
Handler SetSignMethod, GetSignMethod, SetEncryptMethod, GetEncryptMethod;
// certificate_handlers.cpp
Handler GetServerCertificate, GetCertInfo, GetCertInfoByOid, GenRandom, ValidateCert;
// signature_handlers.cpp: data and files' bytes are signed the same way.
Handler Sign, Verify;
std::unique_ptr<ParamSink> SignSink(const SessionState& session, const ServerContext& context);
// encryption_handlers.cpp
Handler EncryptData, DecryptData, EncryptFile, DecryptFile;
// public_key_handlers.cpp
Handler PubKeyEncrypt, PriKeyDecrypt;
// pkcs7_handlers.cpp
Handler SignDataByP7, VerifySignedDataByP7, GetP7SignDataInfo;
// xml_handlers.cpp
Handler SignDataXml, VerifySignedDataXml, GetXmlSignatureInfoHandler;
// time_stamp_handlers.cpp
Handler CreateTimeStampRequestHandler, CreateTimeStampResponseHandler, VerifyTimeStampHandler,
    GetTimeStampInfoHandler;

}  // namespace tarsel::server

#endif
