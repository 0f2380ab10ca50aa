// The two exports of the connection, apart from the open and close they
// share with tarsel::Client: a C++ caller's shared library links only those
// and so never exports these names.
#include "TarselServer_c.h"
#include "api/open_connection.h"
#include "api/perform.h"
#include "connection/exchange.h"

using namespace tarsel;

namespace {

struct OpenText {
  const char* openText;
  char* errorBuffer;
};

int OpenTextExchange(PKIServerHandle handle, void* context) {
  const auto& open = *static_cast<const OpenText*>(context);
  return Perform<OP_OpenPKIServer>(handle, open.openText, open.errorBuffer);
}

}  // namespace

extern "C" int TARSEL_CALL SOF_OpenPKIServer(const char* serverAddress, const char* openText,
                                             PKIServerHandle* handlePtr, char* errorBuffer) {
  OpenText open{openText, errorBuffer};
  return OpenConnection(serverAddress, RECEIVE_WAIT_SECONDS, handlePtr, errorBuffer,
                        OpenTextExchange, &open);
}

extern "C" void TARSEL_CALL SOF_ClosePKIServer(PKIServerHandle* handlePtr) {
  CloseConnection(handlePtr);
}
