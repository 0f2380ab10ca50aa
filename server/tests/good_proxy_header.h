// A row of the tables of good PROXY headers, read by the parser's tests and
// sent to a server by the listener's.
#ifndef TARSEL_SERVER_TESTS_GOOD_PROXY_HEADER_H
#define TARSEL_SERVER_TESTS_GOOD_PROXY_HEADER_H

#include <string>

namespace tarsel::testing {

struct GoodProxyHeader {
  const char* name;
  std::string header;
  // The client it names, "ADDRESS:PORT"; empty where the proxy's own
  // address stands.
  const char* client;
};

}  // namespace tarsel::testing

#endif
