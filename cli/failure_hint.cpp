/*
 * Turns the kind of TLS failure that TlsProblemOf finds in an error into one line of advice, or an
 * empty string for the kinds without any.
 */
#include "failure_hint.h"

#include <cstdlib>

namespace tarsel::cli {

std::string HintFor(const tarsel::Error& error) {
  switch (tarsel::TlsProblemOf(error)) {
    case tarsel::TlsProblem::kUntrusted:
      return "give the CA that issued it with --ca-file FILE or TARSEL_CA_FILE";
    case tarsel::TlsProblem::kTrustFile: {
      // ChooseTrustFile leaves a --ca-file path in this variable, so that path is named here too.
      // A null result must not reach the string concatenation.
      const char* file = std::getenv("TARSEL_CA_FILE");
      return std::string("the CA file is ") + (file != nullptr ? file : "unset") +
             "; --ca-file FILE or TARSEL_CA_FILE names a file of PEM certificates";
    }
    case tarsel::TlsProblem::kNameMismatch:
      return "--server must name the host as the certificate does (a DNS name or an IP address)";
    case tarsel::TlsProblem::kValidity:
      return "check this machine's clock, or renew the server's certificate";
    case tarsel::TlsProblem::kHandshake:
      return "a plain listener is HOST:PORT without tls://";
    case tarsel::TlsProblem::kTimeout:
      return "a slow server needs a larger --timeout";
    case tarsel::TlsProblem::kUnavailable:
    case tarsel::TlsProblem::kNone:
      break;
  }
  return {};
}

}  // namespace tarsel::cli
