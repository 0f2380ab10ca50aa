/*
 * Loads the DLL by name and looks up its exports, which the tests then call through typed
 * pointers. LibraryExport goes through LibraryModule, so the first lookup triggers the load, and a
 * failed load shows up as a null export.
 */
#include "loaded_library.h"

#include <cstdlib>

namespace tarsel::wine {

// The stack test pushes this many 4-byte zeros, so a count one too high leaves 4 bytes behind.
const ExportEntry kExports[31] = {
    {"SOF_OpenPKIServer", 4},
    {"SOF_ClosePKIServer", 1},
    {"SOF_SetSignMethod", 3},
    {"SOF_GetSignMethod", 3},
    {"SOF_SetEncryptMethod", 3},
    {"SOF_GetEncryptMethod", 3},
    {"SOF_GetServerCertificate", 4},
    {"SOF_GenRandom", 4},
    {"SOF_GetCertInfo", 5},
    {"SOF_GetCertInfoByOid", 5},
    {"SOF_ValidateCert", 3},
    {"SOF_SignData", 4},
    {"SOF_VerifySignedData", 5},
    {"SOF_SignFile", 4},
    {"SOF_VerifySignedFile", 5},
    {"SOF_EncryptData", 5},
    {"SOF_DecryptData", 5},
    {"SOF_EncryptFile", 5},
    {"SOF_DecryptFile", 5},
    {"SOF_PubKeyEncrypt", 5},
    {"SOF_PriKeyDecrypt", 4},
    {"SOF_SignDataByP7", 4},
    {"SOF_VerifySignedDataByP7", 3},
    {"SOF_GetP7SignDataInfo", 5},
    {"SOF_SignDataXML", 4},
    {"SOF_VerifySignedDataXML", 3},
    {"SOF_GetXMLSignatureInfo", 5},
    {"SOF_CreateTimeStampRequest", 4},
    {"SOF_CreateTimeStampResponse", 4},
    {"SOF_VerifyTimeStamp", 4},
    {"SOF_GetTimeStampInfo", 5},
};

HMODULE LibraryModule() {
  // The static keeps the first result, null included, so a failed load is not tried again.
  static const HMODULE module = LoadLibraryA("TarselServer_c.dll");
  return module;
}

void* LibraryExport(const char* name) {
  const HMODULE module = LibraryModule();
  return module == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(module, name));
}

int PeerPort() {
  const char* port = std::getenv("TARSEL_PEER_PORT");
  // Text that is not a number also gives 0.
  return port == nullptr ? 0 : std::atoi(port);
}

std::string PeerAddress() {
  return "127.0.0.1:" + std::to_string(PeerPort());
}

}  // namespace tarsel::wine
