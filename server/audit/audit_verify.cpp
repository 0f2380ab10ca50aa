/*
 * Replays the files line by line against one running chain, which carries over from file to file,
 * and stops at the first line that does not fit. CheckLine compares a line's number and its stored
 * hash with the chain and hands a checkpoint to CheckSignature; only a line that passes is hashed
 * into the chain for the next. A broken chain comes back as a finding in an Ok result, while an
 * unreadable file or serial is a failure.
 */
#include "audit/audit_verify.h"

#include <fstream>
#include <map>
#include <optional>

#include "audit/audit_line.h"
#include "crypto/certificate_text.h"
#include "crypto/pkcs_text.h"
#include "crypto/signature.h"
#include "tarsel/info_types.hpp"

namespace tarsel::server {
namespace {

// The chain as read so far, across files.
struct Chain {
  std::string head = kZeroHash;
  // Empty until a line has passed: that first line sets the number from which the rest count up by
  // one.
  std::optional<std::uint64_t> lastSeq;
  std::string lastFile;
};

// The certificates given, by serial.
using Signers = std::map<std::string, X509*>;

// Why a checkpoint's signature does not hold; empty when it does.
std::string CheckSignature(const Checkpoint& checkpoint, const std::string& head,
                           const Signers& signers) {
  const auto signer = signers.find(checkpoint.signerSerial);
  if (signer == signers.end()) {
    std::string given;
    for (const auto& [serial, cert] : signers) given += (given.empty() ? "" : ", ") + serial;
    return "checkpoint signed by the certificate with serial " + checkpoint.signerSerial +
           ", not one given (serial " + given + ")";
  }
  X509* cert = signer->second;
  const std::optional<SignMethod> method = ValueNamed(kSignMethods, checkpoint.method);
  std::string signature;
  // Both texts come from the file, so either may fail to parse, and then nothing is verified.
  if (!method || !Base64Decode(checkpoint.signature, &signature)) {
    return "checkpoint's method or signature is not one this server makes (changed)";
  }
  CryptoResult<EVP_PKEY*> key = PublicKeyOf(cert);
  if (!key.ok()) return "the certificate's key cannot be read: " + key.reason;
  // What is signed is the hash of the line before the checkpoint, which CheckLine has already
  // matched to the chain.
  if (!VerifyBytes(key.value, *method, CheckpointMessage(head), signature).ok()) {
    return "checkpoint's signature does not verify against the certificate (forged or changed)";
  }
  return {};
}

// The finding for one line, or empty when it follows the chain.
std::string CheckLine(const std::string& line, const std::string& path, std::uint64_t number,
                      const Chain& chain, const Signers& signers,
                      std::optional<ChainFields>& fields) {
  const std::string here = path + ":" + std::to_string(number) + ": ";
  fields = ReadChainFields(line);
  if (!fields) return here + "not an audit line (changed)";
  if (chain.lastSeq && fields->seq != *chain.lastSeq + 1) {
    return here + "line " + std::to_string(fields->seq) + " where line " +
           std::to_string(*chain.lastSeq + 1) +
           " was expected (lines removed or reordered before it)";
  }
  if (fields->prev != chain.head) {
    if (!chain.lastSeq) {
      return here +
             "does not start a chain (its hash of the line before is not zero): give the "
             "files before it too";
    }
    // The line whose hash differs is the last of another file, so that file is named instead of a
    // line in this one.
    if (number == 1) return here + "does not follow the last line of " + chain.lastFile;
    return path + ":" + std::to_string(number - 1) + ": changed (line " + std::to_string(number) +
           " holds another hash of it)";
  }
  if (!fields->checkpoint) return {};
  const std::string wrong = CheckSignature(*fields->checkpoint, fields->prev, signers);
  return wrong.empty() ? std::string() : here + wrong;
}

}  // namespace

CryptoResult<AuditVerification> VerifyAuditFiles(const std::vector<std::string>& paths,
                                                 const std::vector<X509*>& signingCertificates) {
  Signers signers;
  for (X509* cert : signingCertificates) {
    TextResult serial = CertificateInfo(cert, cert_info::kSerial);
    if (!serial.ok()) return Fail("the certificate's serial cannot be read");
    // Only borrowed, so the caller keeps the certificates alive; of two with the same serial, the
    // later one counts.
    signers[serial.value] = cert;
  }
  AuditVerification result;
  Chain chain;
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail("cannot read " + path);
    std::string line;
    for (std::uint64_t number = 1; std::getline(in, line); ++number) {
      // getline stops at the end of the file as at a line end.
      if (in.eof()) {
        result.finding = path + ":" + std::to_string(number) + ": the last line is cut short";
        return Ok(std::move(result));
      }
      std::optional<ChainFields> fields;
      result.finding = CheckLine(line, path, number, chain, signers, fields);
      if (!result.intact()) return Ok(std::move(result));
      ++result.lines;
      if (fields->checkpoint) {
        ++result.checkpoints;
        result.unsignedTail = 0;
      } else {
        ++result.unsignedTail;
      }
      // getline has dropped the line end, so the hash covers the text without it.
      chain.head = Sha256Hex(line);
      chain.lastSeq = fields->seq;
    }
    // The loop ends alike at the end of the file and on a read error; only the latter sets bad().
    if (in.bad()) return Fail("cannot read " + path);
    chain.lastFile = path;
  }
  return Ok(std::move(result));
}

}  // namespace tarsel::server
