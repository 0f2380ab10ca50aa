/* A C caller that links the DLL through its import library: the header's
 * declarations must reach the plain-named exports. Exits 0 when the calls
 * come back with the codes and texts a NULL handle and a NULL address give. */
#include <stdio.h>
#include <string.h>

#include "TarselServer_c.h"

int main(void) {
  char output[64] = "";
  char error[64] = "";
  PKIServerHandle handle = (PKIServerHandle)&handle;
  int failures = 0;

  if (SOF_SignData(NULL, "x", output, error) != RC_NULL_HANDLE || strlen(error) != 22) {
    fprintf(stderr, "SOF_SignData with a NULL handle: \"%s\"\n", error);
    ++failures;
  }
  if (SOF_OpenPKIServer(NULL, "app", &handle, error) != RC_BAD_ARGUMENT || handle != NULL) {
    fprintf(stderr, "SOF_OpenPKIServer with a NULL address\n");
    ++failures;
  }
  SOF_ClosePKIServer(&handle);
  return failures == 0 ? 0 : 1;
}
