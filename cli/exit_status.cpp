#include "exit_status.h"

#include <algorithm>
#include <iterator>

namespace tarsel::cli {
namespace {

// The reference server's verdict codes (docs/server.md, "Result codes").
// A malformed input (30, 51, 200, 244) is not a verdict: nothing was judged.
constexpr int kVerdicts[] = {
    40,  41,  42,  43,  44, 45,  // certificate not yet valid ... validation failed
    52,                          // signature does not verify
    201, 202, 203,               // PKCS#7 content changed, signature invalid, signer untrusted
    223, 224, 225,               // XML content changed, signature invalid, signer untrusted
    245, 246, 247, 248,          // time stamp not granted, bad signature, TSA untrusted, other data
};

}  // namespace

bool IsVerdict(int serverCode) {
  return std::find(std::begin(kVerdicts), std::end(kVerdicts), serverCode) != std::end(kVerdicts);
}

int ExitStatusOf(const tarsel::Error& error) {
  // The server answered but the output file took no answer: the caller's
  // output, not the server, is what failed.
  if (!error.FromServer()) return error.code == RC_FILE_OPEN ? kExitUsage : kExitUnreachable;
  return IsVerdict(error.code) ? kExitNo : kExitRefused;
}

const char* OutcomeName(int exitStatus) {
  switch (exitStatus) {
    case kExitOk:
      return "ok";
    case kExitNo:
      return "invalid";
    case kExitUsage:
      return "usage";
    case kExitUnreachable:
      return "unreachable";
    default:
      return "refused";
  }
}

}  // namespace tarsel::cli
