// Opcodes 30 to 33: time-stamp requests, responses with the time-stamping
// key, their verification and their items.
#include "crypto/signer_chain.h"
#include "crypto/time_stamp.h"
#include "handlers/handlers.h"
#include "handlers/pkcs_handlers.h"
#include "protocol/frame.h"
#include "tarsel/info_types.hpp"

namespace tarsel::server {

Reply CreateTimeStampRequestHandler(const Request& request, SessionState&, const ServerContext&) {
  return CreateTimeStampRequest(request.params[0]);
}

Reply CreateTimeStampResponseHandler(const Request& request, SessionState&,
                                     const ServerContext& context) {
  CertificateListPtr chain(sk_X509_new_null());
  if (!chain || sk_X509_push(chain.get(), context.fixed->rootCertificate.get()) <= 0) {
    return Fail{kRcTsCreateFailed, "no memory for the certificate chain"};
  }
  TimeStampAuthority tsa;
  tsa.key = context.fixed->timeStamping.key.get();
  tsa.cert = context.fixed->timeStamping.certificate.get();
  tsa.chain = chain.get();
  tsa.policyOid = context.fixed->timeStampPolicyOid;
  Reply reply = CreateTimeStampResponse(request.params[0], tsa);
  if (reply.ok()) reply.issued = GetTimeStampInfo(reply.value, time_stamp_info::kSerial).value;
  return reply;
}

// A token of this server made without certReq names its signer only by a
// hash of the time-stamping certificate, which the server has, or of one
// that renew retired.
Reply VerifyTimeStampHandler(const Request& request, SessionState&, const ServerContext& context) {
  CertificateListPtr ownSigners(sk_X509_new_null());
  bool listed = ownSigners &&
                sk_X509_push(ownSigners.get(), context.fixed->timeStamping.certificate.get()) > 0;
  for (const X509Ptr& retired : context.fixed->retiredTimeStamping) {
    listed = listed && sk_X509_push(ownSigners.get(), retired.get()) > 0;
  }
  if (!listed) return Fail{kRcInternal, "no memory for the certificate list"};
  return VerifyTimeStamp(request.params[0], request.params[1], TrustOf(context), ownSigners.get());
}

Reply GetTimeStampInfoHandler(const Request& request, SessionState&, const ServerContext&) {
  return GetTimeStampInfo(request.params[0], request.integers[1]);
}

}  // namespace tarsel::server
