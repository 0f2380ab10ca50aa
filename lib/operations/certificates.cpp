#include "operations/common_requests.h"

using namespace tarsel;

extern "C" int TARSEL_CALL SOF_GetServerCertificate(PKIServerHandle handle, int certSelector,
                                                    char* outputBuffer, char* errorBuffer) {
  return TextOperation({handle,
                        errorBuffer,
                        AllPresent(outputBuffer, errorBuffer),
                        OP_GetServerCertificate,
                        {IntegerParam(certSelector)}},
                       outputBuffer);
}

extern "C" int TARSEL_CALL SOF_GenRandom(PKIServerHandle handle, int randomLength,
                                         char* outputBuffer, char* errorBuffer) {
  return TextOperation({handle,
                        errorBuffer,
                        randomLength > 0 && AllPresent(outputBuffer, errorBuffer),
                        OP_GenRandom,
                        {IntegerParam(randomLength)}},
                       outputBuffer);
}

extern "C" int TARSEL_CALL SOF_GetCertInfo(PKIServerHandle handle, const char* certificate,
                                           int infoType, char* outputBuffer, char* errorBuffer) {
  return InformationRequest(OP_GetCertInfo, handle, certificate, infoType, 4, outputBuffer,
                            errorBuffer);
}

extern "C" int TARSEL_CALL SOF_GetCertInfoByOid(PKIServerHandle handle, const char* certificate,
                                                const char* oid, char* outputBuffer,
                                                char* errorBuffer) {
  return TextOperation({handle,
                        errorBuffer,
                        AllPresent(certificate, oid, outputBuffer, errorBuffer),
                        OP_GetCertInfoByOid,
                        {TextParam(certificate), TextParam(oid)}},
                       outputBuffer);
}

extern "C" int TARSEL_CALL SOF_ValidateCert(PKIServerHandle handle, const char* certificate,
                                            char* errorBuffer) {
  return TextInVerify(OP_ValidateCert, handle, certificate, errorBuffer);
}
