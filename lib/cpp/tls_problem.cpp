// A TLS open fails with RC_CONNECT like a connect that found no server; its
// frozen GBK text is what tells the two apart, and which check failed.
#include "TarselServer_c.h"
#include "api/client_error_text.h"
#include "tarsel/client.hpp"

namespace tarsel {
namespace {

struct ProblemInfo {
  platform::TlsFailure failure;
  TlsProblem problem;
  std::string_view meaning;
};

constexpr ProblemInfo kProblems[] = {
    {platform::TlsFailure::kTrustFile, TlsProblem::kTrustFile,
     "the CA file cannot be read or holds no PEM certificate"},
    {platform::TlsFailure::kUnavailable, TlsProblem::kUnavailable,
     "the system's TLS library is not available"},
    {platform::TlsFailure::kHandshake, TlsProblem::kHandshake,
     "the TLS handshake failed (does the server speak TLS at this address?)"},
    {platform::TlsFailure::kTimeout, TlsProblem::kTimeout,
     "the TLS handshake did not finish within the wait"},
    {platform::TlsFailure::kUntrusted, TlsProblem::kUntrusted,
     "the server's certificate is not trusted"},
    {platform::TlsFailure::kValidity, TlsProblem::kValidity,
     "the server's certificate has expired or is not yet valid"},
    {platform::TlsFailure::kNameMismatch, TlsProblem::kNameMismatch,
     "the server's certificate is for another host"},
};

const ProblemInfo* InfoOf(const Error& error) {
  if (error.FromServer() || error.code != RC_CONNECT) return nullptr;
  for (const ProblemInfo& info : kProblems) {
    if (error.text == TlsFailureTextOf(info.failure)) return &info;
  }
  return nullptr;
}

}  // namespace

TlsProblem TlsProblemOf(const Error& error) {
  const ProblemInfo* info = InfoOf(error);
  return info != nullptr ? info->problem : TlsProblem::kNone;
}

std::string_view MeaningOf(const Error& error) {
  const ProblemInfo* info = InfoOf(error);
  return info != nullptr ? info->meaning : LibraryCodeMeaning(error.code);
}

}  // namespace tarsel
