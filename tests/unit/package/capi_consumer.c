/* A C caller of the exact-length interface: tarsel/tarsel.h must compile as
 * strict C99, every declaration with it. */
#include <stddef.h>

#include "tarsel/tarsel.h"

int main(void) {
  tarsel_client* client = NULL;
  unsigned char* signature = NULL;
  int64_t signatureLength = 0;
  tarsel_error* error = tarsel_open("127.0.0.1:9000", 14, "token", 5, 15, &client);
  if (error == NULL) {
    error = tarsel_sign_data(client, "data", 4, &signature, &signatureLength);
    tarsel_free(signature);
    tarsel_close(client);
  }
  if (error != NULL) {
    int code = tarsel_error_code(error);
    tarsel_error_free(error);
    return code;
  }
  return 0;
}
