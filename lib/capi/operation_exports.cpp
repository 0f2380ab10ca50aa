// The operations of tarsel::Client, one export each: which inputs it
// takes in which order and which method answers.
#include "capi/call.h"

using tarsel::Client;
using tarsel::capi::Call;

extern "C" {

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_set_sign_method(tarsel_client* client,
                                                              const void* method,
                                                              int64_t methodLength) {
  // The empty Answer fits only a method that returns a Status. For a method with a Result, Call
  // would find its null pointers and refuse every call with RC_BAD_ARGUMENT.
  return Call(client, &Client::SetSignMethod, {}, {method, methodLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_sign_method(tarsel_client* client,
                                                              unsigned char** method,
                                                              int64_t* methodLength) {
  // Both answer pointers are required, and Call tests them before the method runs. They are
  // written only on success, and the text is then the caller's to release with tarsel_free.
  return Call(client, &Client::GetSignMethod, {method, methodLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_set_encrypt_method(tarsel_client* client,
                                                                 const void* method,
                                                                 int64_t methodLength) {
  // NULL with length 0 counts as an empty text and is passed on to the method; NULL with a
  // positive length, or a negative length, is RC_BAD_ARGUMENT.
  return Call(client, &Client::SetEncryptMethod, {}, {method, methodLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_encrypt_method(tarsel_client* client,
                                                                 unsigned char** method,
                                                                 int64_t* methodLength) {
  // The length leaves out the NUL that CopyOut adds: a 4-byte answer takes 5 bytes of memory and
  // sets *methodLength to 4.
  return Call(client, &Client::GetEncryptMethod, {method, methodLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_server_certificate(tarsel_client* client,
                                                                     int certSelector,
                                                                     unsigned char** certificate,
                                                                     int64_t* certificateLength) {
  // An int has no check in Call, so any selector value reaches GetServerCertificate unchanged.
  return Call(client, &Client::GetServerCertificate, {certificate, certificateLength},
              certSelector);
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_gen_random(tarsel_client* client, int randomLength,
                                                         unsigned char** randomText,
                                                         int64_t* randomTextLength) {
  // randomLength is what is asked for, and 0 or a negative value is not stopped here. The size of
  // what came back is *randomTextLength; read that and do not reckon it from randomLength.
  return Call(client, &Client::GenRandom, {randomText, randomTextLength}, randomLength);
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_cert_info(tarsel_client* client,
                                                            const void* certificate,
                                                            int64_t certificateLength, int infoType,
                                                            unsigned char** info,
                                                            int64_t* infoLength) {
  // Inputs follow the method's parameter order. An int and a (pointer, length) cannot be swapped
  // by mistake, because Supplied fixes the type at each position and the call would not compile.
  return Call(client, &Client::GetCertInfo, {info, infoLength}, {certificate, certificateLength},
              infoType);
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_cert_info_by_oid(
    tarsel_client* client, const void* certificate, int64_t certificateLength, const void* oid,
    int64_t oidLength, unsigned char** info, int64_t* infoLength) {
  // Both inputs have the same type, so swapping certificate and OID would still compile. Take runs
  // left to right, and a bad certificate pair ends the call before the OID is looked at.
  return Call(client, &Client::GetCertInfoByOid, {info, infoLength},
              {certificate, certificateLength}, {oid, oidLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_validate_cert(tarsel_client* client,
                                                            const void* certificate,
                                                            int64_t certificateLength) {
  // The returned pointer is the whole outcome: NULL when the method's Status is a success,
  // otherwise an error record the caller releases with tarsel_error_free.
  return Call(client, &Client::ValidateCert, {}, {certificate, certificateLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_sign_data(tarsel_client* client, const void* data,
                                                        int64_t dataLength,
                                                        unsigned char** signature,
                                                        int64_t* signatureLength) {
  // The data's length comes from the caller and is never measured, so NULs may stand inside it:
  // 'a', NUL, 'b' with length 3 becomes a view of three bytes.
  return Call(client, &Client::SignData, {signature, signatureLength}, {data, dataLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_verify_signed_data(
    tarsel_client* client, const void* certificate, int64_t certificateLength, const void* data,
    int64_t dataLength, const void* signature, int64_t signatureLength) {
  // Three pairs of one type, so only their order tells them apart. A negative signatureLength is
  // found last, yet still before the client is used, because all pairs are taken before the method
  // is called.
  return Call(client, &Client::VerifySignedData, {}, {certificate, certificateLength},
              {data, dataLength}, {signature, signatureLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_sign_file(tarsel_client* client,
                                                        const void* inputPath,
                                                        int64_t inputPathLength,
                                                        unsigned char** signature,
                                                        int64_t* signatureLength) {
  // The path is a (pointer, length) like any other input and needs no NUL after it. The signature
  // comes back in memory, not in a file.
  return Call(client, &Client::SignFile, {signature, signatureLength},
              {inputPath, inputPathLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL
tarsel_verify_signed_file(tarsel_client* client, const void* certificate, int64_t certificateLength,
                          const void* inputPath, int64_t inputPathLength, const void* signature,
                          int64_t signatureLength) {
  // Call checks the path only as a pair, not whether such a file exists; that is left to the
  // method, whose error is then passed back.
  return Call(client, &Client::VerifySignedFile, {}, {certificate, certificateLength},
              {inputPath, inputPathLength}, {signature, signatureLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_encrypt_data(tarsel_client* client, const void* key,
                                                           int64_t keyLength, const void* data,
                                                           int64_t dataLength,
                                                           unsigned char** encrypted,
                                                           int64_t* encryptedLength) {
  // The key goes before the data. Both are plain byte pairs to the compiler, so a swap would go
  // unnoticed until the call ran.
  return Call(client, &Client::EncryptData, {encrypted, encryptedLength}, {key, keyLength},
              {data, dataLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_decrypt_data(tarsel_client* client, const void* key,
                                                           int64_t keyLength, const void* data,
                                                           int64_t dataLength,
                                                           unsigned char** decrypted,
                                                           int64_t* decryptedLength) {
  // The decrypted bytes may hold NULs of their own, so a caller has to go by *decryptedLength;
  // strlen would stop at the first one.
  return Call(client, &Client::DecryptData, {decrypted, decryptedLength}, {key, keyLength},
              {data, dataLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_encrypt_file(tarsel_client* client, const void* key,
                                                           int64_t keyLength, const void* inputPath,
                                                           int64_t inputPathLength,
                                                           const void* outputPath,
                                                           int64_t outputPathLength) {
  // The result goes to a path, not to memory, so the Answer is empty. Input path comes before
  // output path; swapping them would compile and name the caller's source as the place to write.
  return Call(client, &Client::EncryptFile, {}, {key, keyLength}, {inputPath, inputPathLength},
              {outputPath, outputPathLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_decrypt_file(tarsel_client* client, const void* key,
                                                           int64_t keyLength, const void* inputPath,
                                                           int64_t inputPathLength,
                                                           const void* outputPath,
                                                           int64_t outputPathLength) {
  // Since no memory is handed over, there is nothing for tarsel_free afterwards. An empty path
  // passes Call's check and is left for DecryptFile to judge.
  return Call(client, &Client::DecryptFile, {}, {key, keyLength}, {inputPath, inputPathLength},
              {outputPath, outputPathLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_pub_key_encrypt(
    tarsel_client* client, const void* certificate, int64_t certificateLength, const void* data,
    int64_t dataLength, unsigned char** encrypted, int64_t* encryptedLength) {
  // The answer pair comes last in the C signature but first in Call, ahead of the inputs; the same
  // holds for every export here that delivers bytes.
  return Call(client, &Client::PubKeyEncrypt, {encrypted, encryptedLength},
              {certificate, certificateLength}, {data, dataLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_pri_key_decrypt(tarsel_client* client,
                                                              const void* data, int64_t dataLength,
                                                              unsigned char** decrypted,
                                                              int64_t* decryptedLength) {
  // An answer of no bytes still gets its own allocation: *decrypted points to a single NUL,
  // *decryptedLength is 0, and the pointer has to be freed all the same.
  return Call(client, &Client::PriKeyDecrypt, {decrypted, decryptedLength}, {data, dataLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_sign_data_by_p7(tarsel_client* client,
                                                              const void* data, int64_t dataLength,
                                                              unsigned char** signedData,
                                                              int64_t* signedDataLength) {
  // When memory runs out while the answer is copied, the method has already succeeded. The caller
  // gets the no-memory error with *signedData untouched, and trying again signs a second time.
  return Call(client, &Client::SignDataByP7, {signedData, signedDataLength}, {data, dataLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_verify_signed_data_by_p7(tarsel_client* client,
                                                                       const void* signedData,
                                                                       int64_t signedDataLength) {
  // Takes the signed data alone; unlike tarsel_verify_signed_data, there is no separate
  // certificate or original data to pass.
  return Call(client, &Client::VerifySignedDataByP7, {}, {signedData, signedDataLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_p7_sign_data_info(
    tarsel_client* client, const void* signedData, int64_t signedDataLength, int infoType,
    unsigned char** info, int64_t* infoLength) {
  // The client is checked before anything else, so a NULL client gives RC_NULL_HANDLE even when
  // the answer pointers or the signed data are wrong too.
  return Call(client, &Client::GetP7SignDataInfo, {info, infoLength},
              {signedData, signedDataLength}, infoType);
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_sign_data_xml(tarsel_client* client,
                                                            const void* document,
                                                            int64_t documentLength,
                                                            unsigned char** signedDocument,
                                                            int64_t* signedDocumentLength) {
  // Call only views the document and does not copy it, so the caller must keep it unchanged until
  // the call returns. The signed document is a separate allocation.
  return Call(client, &Client::SignDataXML, {signedDocument, signedDocumentLength},
              {document, documentLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_verify_signed_data_xml(tarsel_client* client,
                                                                     const void* signedDocument,
                                                                     int64_t signedDocumentLength) {
  // A pointer and length from tarsel_sign_data_xml can be passed here as they are: the length
  // already leaves out the added NUL, which would otherwise be counted as part of the document.
  return Call(client, &Client::VerifySignedDataXML, {}, {signedDocument, signedDocumentLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_xml_signature_info(
    tarsel_client* client, const void* signedDocument, int64_t signedDocumentLength, int infoType,
    unsigned char** info, int64_t* infoLength) {
  // On failure *info keeps its old value. A caller that frees it on every path should set it to
  // NULL first, which tarsel_free accepts.
  return Call(client, &Client::GetXMLSignatureInfo, {info, infoLength},
              {signedDocument, signedDocumentLength}, infoType);
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_create_time_stamp_request(tarsel_client* client,
                                                                        const void* data,
                                                                        int64_t dataLength,
                                                                        unsigned char** request,
                                                                        int64_t* requestLength) {
  // The request is delivered as a pointer and an int64_t length, the same form in which
  // tarsel_create_time_stamp_response takes its input, so it can be handed on without conversion.
  return Call(client, &Client::CreateTimeStampRequest, {request, requestLength},
              {data, dataLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_create_time_stamp_response(tarsel_client* client,
                                                                         const void* request,
                                                                         int64_t requestLength,
                                                                         unsigned char** response,
                                                                         int64_t* responseLength) {
  // The response does not take over the request's memory: the two are separate allocations, and
  // the caller frees each one.
  return Call(client, &Client::CreateTimeStampResponse, {response, responseLength},
              {request, requestLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_verify_time_stamp(tarsel_client* client,
                                                                const void* data,
                                                                int64_t dataLength,
                                                                const void* response,
                                                                int64_t responseLength) {
  // The data comes first and the response second. Both are byte pairs, so the compiler would
  // accept them the other way round.
  return Call(client, &Client::VerifyTimeStamp, {}, {data, dataLength}, {response, responseLength});
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL
tarsel_get_time_stamp_info(tarsel_client* client, const void* response, int64_t responseLength,
                           int infoType, unsigned char** info, int64_t* infoLength) {
  // A std::bad_alloc thrown inside GetTimeStampInfo is caught by Guarded as well and comes back as
  // the shared no-memory error, which may be passed to tarsel_error_free like any other.
  return Call(client, &Client::GetTimeStampInfo, {info, infoLength}, {response, responseLength},
              infoType);
}

}  // extern "C"
