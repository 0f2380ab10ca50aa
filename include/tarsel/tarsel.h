/* The exact-length C interface of libtarsel (tarsel.dll on Windows): the
 * operations of tarsel::Client for callers through an FFI.
 *
 * Every input is a pointer and a length in bytes (a pointer may be NULL when
 * its length is 0). Every answer comes back as a pointer and its exact length
 * in memory the library owns, with a NUL after the last byte for C callers,
 * and tarsel_free gives it back. Every function that can fail returns NULL on
 * success and otherwise a tarsel_error, which tarsel_error_free gives back.
 * The calling convention is cdecl on every target.
 *
 * A tarsel_client is one connection: calls on it must not overlap. Different
 * clients, and the borrows of one tarsel_pool, may run on different threads.
 */
#ifndef TARSEL_TARSEL_H
#define TARSEL_TARSEL_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(TARSEL_BUILDING_CAPI)
#define TARSEL_CAPI __declspec(dllexport)
#else
#define TARSEL_CAPI __declspec(dllimport)
#endif
#define TARSEL_CDECL __cdecl
#else
#define TARSEL_CAPI __attribute__((visibility("default")))
#define TARSEL_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tarsel_client tarsel_client;
typedef struct tarsel_pool tarsel_pool;
typedef struct tarsel_error tarsel_error;

/* The code: a client code 100 to 112 (RC_... of TarselServer_c.h) made by
 * the library, or the server's own code unchanged. */
TARSEL_CAPI int TARSEL_CDECL tarsel_error_code(const tarsel_error* error);
/* 1 when the server refused, 0 when the library failed. */
TARSEL_CAPI int TARSEL_CDECL tarsel_error_from_server(const tarsel_error* error);
/* The text in UTF-8, NUL-terminated; its length in bytes in *length unless
 * length is NULL. Valid until the error is freed. */
TARSEL_CAPI const char* TARSEL_CDECL tarsel_error_text(const tarsel_error* error, int64_t* length);
TARSEL_CAPI void TARSEL_CDECL tarsel_error_free(tarsel_error* error);
/* Gives back an answer; NULL is left alone. */
TARSEL_CAPI void TARSEL_CDECL tarsel_free(void* answer);

/* Connects and opens the session with the token (tarsel::Client::Open),
 * each wait at most waitSeconds. */
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_open(const void* address, int64_t addressLength,
                                                   const void* token, int64_t tokenLength,
                                                   int waitSeconds, tarsel_client** client);
/* Closes the connection, or gives a borrowed one back to its pool, and frees
 * the client; NULL is left alone. A NULL client given to any operation
 * fails with RC_NULL_HANDLE. */
TARSEL_CAPI void TARSEL_CDECL tarsel_close(tarsel_client* client);

/* At most maxConnections connections (tarsel::Pool); a borrow waits at most
 * borrowWaitMilliseconds for one to come back, then fails with RC_TIMEOUT.
 * Opens nothing yet. */
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_pool_open(const void* address, int64_t addressLength,
                                                        const void* token, int64_t tokenLength,
                                                        int maxConnections,
                                                        int borrowWaitMilliseconds, int waitSeconds,
                                                        tarsel_pool** pool);
/* A client that tarsel_close gives back. */
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_pool_borrow(tarsel_pool* pool,
                                                          tarsel_client** client);
/* Frees the pool; clients still borrowed stay usable and are closed when
 * given back. */
TARSEL_CAPI void TARSEL_CDECL tarsel_pool_close(tarsel_pool* pool);

/* TARSEL_IN(x) is `const void* x, int64_t xLength`; TARSEL_OUT(x) is
 * `unsigned char** x, int64_t* xLength`, both required. */
#define TARSEL_IN(name) const void *name, int64_t name##Length
#define TARSEL_OUT(name) unsigned char **name, int64_t *name##Length

/* Method settings, for this connection only. */
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_set_sign_method(tarsel_client* client,
                                                              TARSEL_IN(method));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_sign_method(tarsel_client* client,
                                                              TARSEL_OUT(method));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_set_encrypt_method(tarsel_client* client,
                                                                 TARSEL_IN(method));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_encrypt_method(tarsel_client* client,
                                                                 TARSEL_OUT(method));

/* Certificates and random data. */
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_server_certificate(tarsel_client* client,
                                                                     int certSelector,
                                                                     TARSEL_OUT(certificate));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_gen_random(tarsel_client* client, int randomLength,
                                                         TARSEL_OUT(randomText));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_cert_info(tarsel_client* client,
                                                            TARSEL_IN(certificate), int infoType,
                                                            TARSEL_OUT(info));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_cert_info_by_oid(tarsel_client* client,
                                                                   TARSEL_IN(certificate),
                                                                   TARSEL_IN(oid),
                                                                   TARSEL_OUT(info));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_validate_cert(tarsel_client* client,
                                                            TARSEL_IN(certificate));

/* Signatures over data and over a local file (a path's bytes). */
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_sign_data(tarsel_client* client, TARSEL_IN(data),
                                                        TARSEL_OUT(signature));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_verify_signed_data(tarsel_client* client,
                                                                 TARSEL_IN(certificate),
                                                                 TARSEL_IN(data),
                                                                 TARSEL_IN(signature));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_sign_file(tarsel_client* client, TARSEL_IN(inputPath),
                                                        TARSEL_OUT(signature));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_verify_signed_file(tarsel_client* client,
                                                                 TARSEL_IN(certificate),
                                                                 TARSEL_IN(inputPath),
                                                                 TARSEL_IN(signature));

/* Symmetric encryption with a key text. A file call writes the answer as it arrives to a
   temporary file beside outputPath (mode 0600), renamed over it only once the answer is whole:
   a failed call leaves outputPath as it was and no temporary file. */
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_encrypt_data(tarsel_client* client, TARSEL_IN(key),
                                                           TARSEL_IN(data), TARSEL_OUT(encrypted));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_decrypt_data(tarsel_client* client, TARSEL_IN(key),
                                                           TARSEL_IN(data), TARSEL_OUT(decrypted));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_encrypt_file(tarsel_client* client, TARSEL_IN(key),
                                                           TARSEL_IN(inputPath),
                                                           TARSEL_IN(outputPath));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_decrypt_file(tarsel_client* client, TARSEL_IN(key),
                                                           TARSEL_IN(inputPath),
                                                           TARSEL_IN(outputPath));

/* Public-key encryption for a certificate, decryption with the server's key. */
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_pub_key_encrypt(tarsel_client* client,
                                                              TARSEL_IN(certificate),
                                                              TARSEL_IN(data),
                                                              TARSEL_OUT(encrypted));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_pri_key_decrypt(tarsel_client* client,
                                                              TARSEL_IN(data),
                                                              TARSEL_OUT(decrypted));

/* PKCS#7 signed data. */
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_sign_data_by_p7(tarsel_client* client,
                                                              TARSEL_IN(data),
                                                              TARSEL_OUT(signedData));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_verify_signed_data_by_p7(tarsel_client* client,
                                                                       TARSEL_IN(signedData));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_p7_sign_data_info(tarsel_client* client,
                                                                    TARSEL_IN(signedData),
                                                                    int infoType, TARSEL_OUT(info));

/* XML signatures. */
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_sign_data_xml(tarsel_client* client,
                                                            TARSEL_IN(document),
                                                            TARSEL_OUT(signedDocument));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_verify_signed_data_xml(tarsel_client* client,
                                                                     TARSEL_IN(signedDocument));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_xml_signature_info(tarsel_client* client,
                                                                     TARSEL_IN(signedDocument),
                                                                     int infoType,
                                                                     TARSEL_OUT(info));

/* Time stamps. */
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_create_time_stamp_request(tarsel_client* client,
                                                                        TARSEL_IN(data),
                                                                        TARSEL_OUT(request));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_create_time_stamp_response(tarsel_client* client,
                                                                         TARSEL_IN(request),
                                                                         TARSEL_OUT(response));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_verify_time_stamp(tarsel_client* client,
                                                                TARSEL_IN(data),
                                                                TARSEL_IN(response));
TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_get_time_stamp_info(tarsel_client* client,
                                                                  TARSEL_IN(response), int infoType,
                                                                  TARSEL_OUT(info));

#undef TARSEL_IN
#undef TARSEL_OUT

#ifdef __cplusplus
}
#endif

#endif
