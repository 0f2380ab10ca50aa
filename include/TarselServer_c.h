/*
 * TarselServer_c: client library of the Tarsel PKI server.
 *
 * Every function is one request/response exchange with the server over the
 * connection of a handle made by SOF_OpenPKIServer. Every function returns 0
 * on success, a client code RC_... (100 to 112) when the library itself
 * failed, or the server's own non-zero code unchanged. Every failure writes a
 * NUL-terminated text into errorBuffer when it is not NULL: a GBK text of the
 * library (at most 29 bytes) for a client code, the server's text otherwise.
 *
 * Output and error buffers carry no size: the caller must make them large
 * enough for the longest answer its server gives. The C++ interface in
 * <tarsel/client.hpp> has no such limit.
 *
 * Calls on one handle must not overlap; calls on different handles may run
 * in parallel on different threads.
 */
#ifndef TARSELSERVER_C_H
#define TARSELSERVER_C_H

/* The library's version: the one version number of project() in CMakeLists.txt;
 * a test fails when these differ from it. */
#define TARSEL_VERSION_MAJOR 1
#define TARSEL_VERSION_MINOR 0
#define TARSEL_VERSION_PATCH 0
#define TARSEL_VERSION "1.0.0"

/* Linkage: exported from the library, imported by callers. The Windows DLL
 * takes its exports from its module-definition file, so the macro stays empty
 * there. */
#if defined(TARSEL_BUILDING_LIBRARY) && !defined(_WIN32)
#define TARSEL_API __attribute__((visibility("default")))
#else
#define TARSEL_API
#endif

/* Calling convention: the standard one on 32-bit Windows, the platform's own
 * elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define TARSEL_CALL __stdcall
#else
#define TARSEL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open server connection; NULL means none. */
typedef struct TarselPKIServer* PKIServerHandle;

#define RC_OK 0
#define RC_NO_MEMORY 100     /* memory could not be allocated */
#define RC_SOCKET_CREATE 101 /* the socket could not be created */
#define RC_CONNECT 102       /* the server could not be reached */
#define RC_NULL_HANDLE 103   /* handle is NULL */
#define RC_SEND 104          /* the request was not sent (or an input file could not be read) */
#define RC_RECEIVE 105       /* the connection closed or a receive failed */
#define RC_BAD_ARGUMENT 106  /* a required argument is NULL or out of range */
#define RC_FILE_OPEN 107     /* the output file could not be written */
#define RC_FILE_EMPTY 108    /* defined for callers; never returned */
#define RC_FILE_DIGEST 109   /* defined for callers; never returned */
#define RC_BAD_PACKET 110    /* the response frame was malformed */
#define RC_TIMEOUT 111       /* no response within the wait */
#define RC_SOCKET_ERROR 112  /* waiting for the response failed */

/* Connection. serverAddress is "host:port", optionally after "http://"; the
 * host has at most 63 bytes. "tls://host:port" runs TLS: the server's
 * certificate must chain to the system's trust store or to the PEM file named
 * by the environment variable TARSEL_CA_FILE and match the host, or the open
 * fails with RC_CONNECT, the text saying why, before the token is sent.
 * openText is the server's application token. On failure *handlePtr is NULL. */
TARSEL_API int TARSEL_CALL SOF_OpenPKIServer(const char* serverAddress, const char* openText,
                                             PKIServerHandle* handlePtr, char* errorBuffer);
/* Closes the connection and sets *handlePtr to NULL; NULL pointers and NULL
 * handles are ignored. */
TARSEL_API void TARSEL_CALL SOF_ClosePKIServer(PKIServerHandle* handlePtr);

/* Method settings. */
TARSEL_API int TARSEL_CALL SOF_SetSignMethod(PKIServerHandle handle, const char* method,
                                             char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_GetSignMethod(PKIServerHandle handle, char* outputBuffer,
                                             char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_SetEncryptMethod(PKIServerHandle handle, const char* method,
                                                char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_GetEncryptMethod(PKIServerHandle handle, char* outputBuffer,
                                                char* errorBuffer);

/* Certificates and random data. randomLength must be greater than 0. */
TARSEL_API int TARSEL_CALL SOF_GetServerCertificate(PKIServerHandle handle, int certSelector,
                                                    char* outputBuffer, char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_GenRandom(PKIServerHandle handle, int randomLength,
                                         char* outputBuffer, char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_GetCertInfo(PKIServerHandle handle, const char* certificate,
                                           int infoType, char* outputBuffer, char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_GetCertInfoByOid(PKIServerHandle handle, const char* certificate,
                                                const char* oid, char* outputBuffer,
                                                char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_ValidateCert(PKIServerHandle handle, const char* certificate,
                                            char* errorBuffer);

/* Data signatures. */
TARSEL_API int TARSEL_CALL SOF_SignData(PKIServerHandle handle, const char* data,
                                        char* outputBuffer, char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_VerifySignedData(PKIServerHandle handle, const char* certificate,
                                                const char* data, const char* signature,
                                                char* errorBuffer);

/* File signatures. SOF_SignFile delivers the server's answer as raw bytes,
 * with no terminator added and no length reported. */
TARSEL_API int TARSEL_CALL SOF_SignFile(PKIServerHandle handle, const char* inputPath,
                                        char* outputBuffer, char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_VerifySignedFile(PKIServerHandle handle, const char* certificate,
                                                const char* inputPath, const char* signature,
                                                char* errorBuffer);

/* Data encryption; the answer arrives as raw bytes, unterminated. */
TARSEL_API int TARSEL_CALL SOF_EncryptData(PKIServerHandle handle, const char* key,
                                           const char* data, char* outputBuffer, char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_DecryptData(PKIServerHandle handle, const char* key,
                                           const char* data, char* outputBuffer, char* errorBuffer);

/* File encryption: the answer is written to outputPath on success. */
TARSEL_API int TARSEL_CALL SOF_EncryptFile(PKIServerHandle handle, const char* key,
                                           const char* inputPath, const char* outputPath,
                                           char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_DecryptFile(PKIServerHandle handle, const char* key,
                                           const char* inputPath, const char* outputPath,
                                           char* errorBuffer);

/* Public-key encryption (text answer) and private-key decryption (raw bytes). */
TARSEL_API int TARSEL_CALL SOF_PubKeyEncrypt(PKIServerHandle handle, const char* certificate,
                                             const char* data, char* outputBuffer,
                                             char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_PriKeyDecrypt(PKIServerHandle handle, const char* data,
                                             char* outputBuffer, char* errorBuffer);

/* PKCS#7 signed data. */
TARSEL_API int TARSEL_CALL SOF_SignDataByP7(PKIServerHandle handle, const char* data,
                                            char* outputBuffer, char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_VerifySignedDataByP7(PKIServerHandle handle, const char* signedData,
                                                    char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_GetP7SignDataInfo(PKIServerHandle handle, const char* signedData,
                                                 int infoType, char* outputBuffer,
                                                 char* errorBuffer);

/* XML signatures; only the low 16 bits of infoType are sent. */
TARSEL_API int TARSEL_CALL SOF_SignDataXML(PKIServerHandle handle, const char* data,
                                           char* outputBuffer, char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_VerifySignedDataXML(PKIServerHandle handle, const char* signedData,
                                                   char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_GetXMLSignatureInfo(PKIServerHandle handle, const char* signedData,
                                                   int infoType, char* outputBuffer,
                                                   char* errorBuffer);

/* Time stamps. */
TARSEL_API int TARSEL_CALL SOF_CreateTimeStampRequest(PKIServerHandle handle, const char* inputText,
                                                      char* outputBuffer, char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_CreateTimeStampResponse(PKIServerHandle handle,
                                                       const char* inputText, char* outputBuffer,
                                                       char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_VerifyTimeStamp(PKIServerHandle handle, const char* firstText,
                                               const char* secondText, char* errorBuffer);
TARSEL_API int TARSEL_CALL SOF_GetTimeStampInfo(PKIServerHandle handle, const char* timeStamp,
                                                int infoType, char* outputBuffer,
                                                char* errorBuffer);

#ifdef __cplusplus
}
#endif

#endif /* TARSELSERVER_C_H */
