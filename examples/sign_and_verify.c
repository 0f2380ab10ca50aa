/*
 * sign_and_verify: the C interface as an application uses it. Opens a
 * connection, signs a text, verifies the signature with the server's signing
 * certificate, shows how a failed verification reads, and closes.
 *
 *   sign_and_verify HOST:PORT TOKEN_FILE [TEXT]
 *
 * The token is read from a file: a command line is visible to other users.
 */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L
#include <iconv.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <TarselServer_c.h>

/* The functions take buffers without sizes, so each is sized for the
 * largest answer the server gives. The reference server's signing
 * certificate is under 2 KiB of base64 and a signature under 1 KiB (RSA
 * 4096); its failure texts stay under 1 KiB. The library's own texts need
 * at most 29 bytes. */
enum { kCertificateSize = 16384, kSignatureSize = 8192, kErrorSize = 4096, kTokenSize = 1024 };

/* The library's texts, and the reference server's by default, are GBK. */
static void PrintGbk(FILE* stream, const char* text) {
#ifndef _WIN32
  iconv_t converter = iconv_open("UTF-8", "GBK");
  if (converter != (iconv_t)-1) {
    char utf8[3 * kErrorSize];
    char* in = (char*)text;
    size_t inLeft = strlen(text);
    char* out = utf8;
    size_t outLeft = sizeof utf8 - 1;
    const size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (converted != (size_t)-1) {
      *out = '\0';
      fputs(utf8, stream);
      return;
    }
  }
#endif
  /* A Windows console on code page 936 shows GBK as it is. */
  fputs(text, stream);
}

static void PrintFailure(FILE* stream, const char* what, int code, const char* errorText) {
  fprintf(stream, "%s failed: code %d (%s): ", what, code,
          code >= RC_NO_MEMORY && code <= RC_SOCKET_ERROR ? "library" : "server");
  PrintGbk(stream, errorText);
  fputc('\n', stream);
}

/* The first line of the file, without its line end. */
static int ReadToken(const char* path, char* token) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return 0;
  const int gotLine = fgets(token, kTokenSize, file) != NULL;
  fclose(file);
  if (!gotLine) return 0;
  token[strcspn(token, "\r\n")] = '\0';
  return token[0] != '\0';
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: %s HOST:PORT TOKEN_FILE [TEXT]\n", argv[0]);
    return 2;
  }
  const char* text = argc == 4 ? argv[3] : "Pay 100.00 to account 6222 0000 1234";
  char token[kTokenSize];
  if (!ReadToken(argv[2], token)) {
    fprintf(stderr, "cannot read a token from %s\n", argv[2]);
    return 2;
  }

  /* Heap buffers: together they are too large for a small thread's stack. */
  char* certificate = malloc(kCertificateSize);
  char* signature = malloc(kSignatureSize);
  char* error = malloc(kErrorSize);
  if (certificate == NULL || signature == NULL || error == NULL) {
    fprintf(stderr, "out of memory\n");
    free(certificate);
    free(signature);
    free(error);
    return 1;
  }

  int status = 1;
  PKIServerHandle handle = NULL;
  int code = SOF_OpenPKIServer(argv[1], token, &handle, error);
  memset(token, 0, sizeof token);
  if (code != RC_OK) {
    PrintFailure(stderr, "SOF_OpenPKIServer", code, error);
    goto done;
  }

  /* Selector 1: the certificate of the server's signing key. */
  code = SOF_GetServerCertificate(handle, 1, certificate, error);
  if (code != RC_OK) {
    PrintFailure(stderr, "SOF_GetServerCertificate", code, error);
    goto done;
  }
  code = SOF_SignData(handle, text, signature, error);
  if (code != RC_OK) {
    PrintFailure(stderr, "SOF_SignData", code, error);
    goto done;
  }
  printf("signed \"%s\": %zu characters of base64\n", text, strlen(signature));

  code = SOF_VerifySignedData(handle, certificate, text, signature, error);
  if (code != RC_OK) {
    PrintFailure(stderr, "SOF_VerifySignedData", code, error);
    goto done;
  }
  printf("the signature verifies with the server's signing certificate\n");

  /* The same signature over another text must not verify. */
  code = SOF_VerifySignedData(handle, certificate, "Pay 900.00", signature, error);
  if (code == RC_OK) {
    fprintf(stderr, "a changed text verified\n");
    goto done;
  }
  printf("a changed text is refused, as it should be:\n  ");
  PrintFailure(stdout, "SOF_VerifySignedData", code, error);
  status = 0;

done:
  /* Closing a NULL handle is allowed, so every path ends here. */
  SOF_ClosePKIServer(&handle);
  free(certificate);
  free(signature);
  free(error);
  return status;
}
