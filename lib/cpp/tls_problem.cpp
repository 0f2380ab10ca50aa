// A TLS open fails with RC_CONNECT like a connect that found no server; its
// frozen GBK text is what tells the two apart, and which check failed.
#include "TarselServer_c.h"
#include "api/client_error_text.h"
#include "tarsel/client.hpp"

namespace tarsel {
namespace {

struct ProblemInfo {
  Failure failure;
  TlsProblem problem;
  std::string_view meaning;
};

// Each row's failure supplies the text to match, so two failures with the same text could not be
// told apart: the first row would win.
constexpr ProblemInfo kProblems[] = {
    {Failure::kTlsTrustFile, TlsProblem::kTrustFile,
     "the CA file cannot be read or holds no PEM certificate"},
    {Failure::kTlsUnavailable, TlsProblem::kUnavailable,
     "the system's TLS library is not available"},
    {Failure::kTlsHandshake, TlsProblem::kHandshake,
     "the TLS handshake failed (does the server speak TLS at this address?)"},
    {Failure::kTlsTimeout, TlsProblem::kTimeout,
     "the TLS handshake did not finish within the wait"},
    {Failure::kTlsUntrusted, TlsProblem::kUntrusted, "the server's certificate is not trusted"},
    {Failure::kTlsValidity, TlsProblem::kValidity,
     "the server's certificate has expired or is not yet valid"},
    {Failure::kTlsNameMismatch, TlsProblem::kNameMismatch,
     "the server's certificate is for another host"},
};

const ProblemInfo* InfoOf(const Error& error) {
  // The same number or text coming from the server says nothing about a local TLS open, so only
  // library errors with RC_CONNECT are searched.
  if (error.FromServer() || error.code != RC_CONNECT) return nullptr;
  for (const ProblemInfo& info : kProblems) {
    // Compares the raw bytes of error.text, not Utf8Text(); text that was converted or edited
    // beforehand no longer matches and the error counts as a plain connect failure.
    if (error.text == FailureTextOf(info.failure)) return &info;
  }
  return nullptr;
}

}  // namespace

TlsProblem TlsProblemOf(const Error& error) {
  const ProblemInfo* info = InfoOf(error);
  return info != nullptr ? info->problem : TlsProblem::kNone;
}

// The view points into a constant table, not into the error, so it outlives the error passed in.
std::string_view MeaningOf(const Error& error) {
  const ProblemInfo* info = InfoOf(error);
  return info != nullptr ? info->meaning : LibraryCodeMeaning(error.code);
}

}  // namespace tarsel
