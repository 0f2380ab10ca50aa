/* A C caller of the installed library: it must compile as strict C99 and
 * reach the library's code through the link, which the result codes show. */
#include <stdio.h>
#include <string.h>

#include "TarselServer_c.h"

int main(void) {
  PKIServerHandle handle = NULL;
  char output[64];
  char error[64];
  int failures = 0;

  if (SOF_OpenPKIServer("127.0.0.1", "app", &handle, error) != RC_BAD_ARGUMENT || handle != NULL ||
      strlen(error) != 24) {
    ++failures;
  }
  if (SOF_SignData(handle, "data", output, error) != RC_NULL_HANDLE || strlen(error) != 22) {
    ++failures;
  }
  SOF_ClosePKIServer(&handle);
  printf("%s\n", failures == 0 ? "library reached" : "unexpected results");
  return failures;
}
