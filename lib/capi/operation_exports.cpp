// The operations of tarsel::Client, one export each: which inputs it
// takes in which order and which method answers.
#include "capi/call.h"

using tarsel::Client;
using tarsel::capi::Call;
using tarsel::capi::Views;

extern "C" {

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_set_sign_method(tarsel_client* client,
                                                              const void* method,
                                                              int64_t methodLength) {
  return Call(client, {{method, methodLength}}, {},
              [](Client& c, const Views& v) { return c.SetSignMethod(v[0]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_sign_method(tarsel_client* client,
                                                              unsigned char** method,
                                                              int64_t* methodLength) {
  return Call(client, {}, {method, methodLength},
              [](Client& c, const Views&) { return c.GetSignMethod(); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_set_encrypt_method(tarsel_client* client,
                                                                 const void* method,
                                                                 int64_t methodLength) {
  return Call(client, {{method, methodLength}}, {},
              [](Client& c, const Views& v) { return c.SetEncryptMethod(v[0]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_encrypt_method(tarsel_client* client,
                                                                 unsigned char** method,
                                                                 int64_t* methodLength) {
  return Call(client, {}, {method, methodLength},
              [](Client& c, const Views&) { return c.GetEncryptMethod(); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_server_certificate(tarsel_client* client,
                                                                     int certSelector,
                                                                     unsigned char** certificate,
                                                                     int64_t* certificateLength) {
  return Call(
      client, {}, {certificate, certificateLength},
      [certSelector](Client& c, const Views&) { return c.GetServerCertificate(certSelector); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_gen_random(tarsel_client* client, int randomLength,
                                                         unsigned char** randomText,
                                                         int64_t* randomTextLength) {
  return Call(client, {}, {randomText, randomTextLength},
              [randomLength](Client& c, const Views&) { return c.GenRandom(randomLength); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_cert_info(tarsel_client* client,
                                                            const void* certificate,
                                                            int64_t certificateLength, int infoType,
                                                            unsigned char** info,
                                                            int64_t* infoLength) {
  return Call(client, {{certificate, certificateLength}}, {info, infoLength},
              [infoType](Client& c, const Views& v) { return c.GetCertInfo(v[0], infoType); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_cert_info_by_oid(
    tarsel_client* client, const void* certificate, int64_t certificateLength, const void* oid,
    int64_t oidLength, unsigned char** info, int64_t* infoLength) {
  return Call(client, {{certificate, certificateLength}, {oid, oidLength}}, {info, infoLength},
              [](Client& c, const Views& v) { return c.GetCertInfoByOid(v[0], v[1]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_validate_cert(tarsel_client* client,
                                                            const void* certificate,
                                                            int64_t certificateLength) {
  return Call(client, {{certificate, certificateLength}}, {},
              [](Client& c, const Views& v) { return c.ValidateCert(v[0]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_sign_data(tarsel_client* client, const void* data,
                                                        int64_t dataLength,
                                                        unsigned char** signature,
                                                        int64_t* signatureLength) {
  return Call(client, {{data, dataLength}}, {signature, signatureLength},
              [](Client& c, const Views& v) { return c.SignData(v[0]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_verify_signed_data(
    tarsel_client* client, const void* certificate, int64_t certificateLength, const void* data,
    int64_t dataLength, const void* signature, int64_t signatureLength) {
  return Call(client,
              {{certificate, certificateLength}, {data, dataLength}, {signature, signatureLength}},
              {}, [](Client& c, const Views& v) { return c.VerifySignedData(v[0], v[1], v[2]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_sign_file(tarsel_client* client,
                                                        const void* inputPath,
                                                        int64_t inputPathLength,
                                                        unsigned char** signature,
                                                        int64_t* signatureLength) {
  return Call(client, {{inputPath, inputPathLength}}, {signature, signatureLength},
              [](Client& c, const Views& v) { return c.SignFile(std::string(v[0])); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL
tarsel_verify_signed_file(tarsel_client* client, const void* certificate, int64_t certificateLength,
                          const void* inputPath, int64_t inputPathLength, const void* signature,
                          int64_t signatureLength) {
  return Call(client,
              {{certificate, certificateLength},
               {inputPath, inputPathLength},
               {signature, signatureLength}},
              {}, [](Client& c, const Views& v) {
                return c.VerifySignedFile(v[0], std::string(v[1]), v[2]);
              });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_encrypt_data(tarsel_client* client, const void* key,
                                                           int64_t keyLength, const void* data,
                                                           int64_t dataLength,
                                                           unsigned char** encrypted,
                                                           int64_t* encryptedLength) {
  return Call(client, {{key, keyLength}, {data, dataLength}}, {encrypted, encryptedLength},
              [](Client& c, const Views& v) { return c.EncryptData(v[0], v[1]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_decrypt_data(tarsel_client* client, const void* key,
                                                           int64_t keyLength, const void* data,
                                                           int64_t dataLength,
                                                           unsigned char** decrypted,
                                                           int64_t* decryptedLength) {
  return Call(client, {{key, keyLength}, {data, dataLength}}, {decrypted, decryptedLength},
              [](Client& c, const Views& v) { return c.DecryptData(v[0], v[1]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_encrypt_file(tarsel_client* client, const void* key,
                                                           int64_t keyLength, const void* inputPath,
                                                           int64_t inputPathLength,
                                                           const void* outputPath,
                                                           int64_t outputPathLength) {
  return Call(client,
              {{key, keyLength}, {inputPath, inputPathLength}, {outputPath, outputPathLength}}, {},
              [](Client& c, const Views& v) {
                return c.EncryptFile(v[0], std::string(v[1]), std::string(v[2]));
              });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_decrypt_file(tarsel_client* client, const void* key,
                                                           int64_t keyLength, const void* inputPath,
                                                           int64_t inputPathLength,
                                                           const void* outputPath,
                                                           int64_t outputPathLength) {
  return Call(client,
              {{key, keyLength}, {inputPath, inputPathLength}, {outputPath, outputPathLength}}, {},
              [](Client& c, const Views& v) {
                return c.DecryptFile(v[0], std::string(v[1]), std::string(v[2]));
              });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_pub_key_encrypt(
    tarsel_client* client, const void* certificate, int64_t certificateLength, const void* data,
    int64_t dataLength, unsigned char** encrypted, int64_t* encryptedLength) {
  return Call(client, {{certificate, certificateLength}, {data, dataLength}},
              {encrypted, encryptedLength},
              [](Client& c, const Views& v) { return c.PubKeyEncrypt(v[0], v[1]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_pri_key_decrypt(tarsel_client* client,
                                                              const void* data, int64_t dataLength,
                                                              unsigned char** decrypted,
                                                              int64_t* decryptedLength) {
  return Call(client, {{data, dataLength}}, {decrypted, decryptedLength},
              [](Client& c, const Views& v) { return c.PriKeyDecrypt(v[0]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_sign_data_by_p7(tarsel_client* client,
                                                              const void* data, int64_t dataLength,
                                                              unsigned char** signedData,
                                                              int64_t* signedDataLength) {
  return Call(client, {{data, dataLength}}, {signedData, signedDataLength},
              [](Client& c, const Views& v) { return c.SignDataByP7(v[0]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_verify_signed_data_by_p7(tarsel_client* client,
                                                                       const void* signedData,
                                                                       int64_t signedDataLength) {
  return Call(client, {{signedData, signedDataLength}}, {},
              [](Client& c, const Views& v) { return c.VerifySignedDataByP7(v[0]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_p7_sign_data_info(
    tarsel_client* client, const void* signedData, int64_t signedDataLength, int infoType,
    unsigned char** info, int64_t* infoLength) {
  return Call(
      client, {{signedData, signedDataLength}}, {info, infoLength},
      [infoType](Client& c, const Views& v) { return c.GetP7SignDataInfo(v[0], infoType); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_sign_data_xml(tarsel_client* client,
                                                            const void* document,
                                                            int64_t documentLength,
                                                            unsigned char** signedDocument,
                                                            int64_t* signedDocumentLength) {
  return Call(client, {{document, documentLength}}, {signedDocument, signedDocumentLength},
              [](Client& c, const Views& v) { return c.SignDataXML(v[0]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_verify_signed_data_xml(tarsel_client* client,
                                                                     const void* signedDocument,
                                                                     int64_t signedDocumentLength) {
  return Call(client, {{signedDocument, signedDocumentLength}}, {},
              [](Client& c, const Views& v) { return c.VerifySignedDataXML(v[0]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_xml_signature_info(
    tarsel_client* client, const void* signedDocument, int64_t signedDocumentLength, int infoType,
    unsigned char** info, int64_t* infoLength) {
  return Call(
      client, {{signedDocument, signedDocumentLength}}, {info, infoLength},
      [infoType](Client& c, const Views& v) { return c.GetXMLSignatureInfo(v[0], infoType); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_create_time_stamp_request(tarsel_client* client,
                                                                        const void* data,
                                                                        int64_t dataLength,
                                                                        unsigned char** request,
                                                                        int64_t* requestLength) {
  return Call(client, {{data, dataLength}}, {request, requestLength},
              [](Client& c, const Views& v) { return c.CreateTimeStampRequest(v[0]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_create_time_stamp_response(tarsel_client* client,
                                                                         const void* request,
                                                                         int64_t requestLength,
                                                                         unsigned char** response,
                                                                         int64_t* responseLength) {
  return Call(client, {{request, requestLength}}, {response, responseLength},
              [](Client& c, const Views& v) { return c.CreateTimeStampResponse(v[0]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_verify_time_stamp(tarsel_client* client,
                                                                const void* data,
                                                                int64_t dataLength,
                                                                const void* response,
                                                                int64_t responseLength) {
  return Call(client, {{data, dataLength}, {response, responseLength}}, {},
              [](Client& c, const Views& v) { return c.VerifyTimeStamp(v[0], v[1]); });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL
tarsel_get_time_stamp_info(tarsel_client* client, const void* response, int64_t responseLength,
                           int infoType, unsigned char** info, int64_t* infoLength) {
  return Call(client, {{response, responseLength}}, {info, infoLength},
              [infoType](Client& c, const Views& v) { return c.GetTimeStampInfo(v[0], infoType); });
}

}  // extern "C"
