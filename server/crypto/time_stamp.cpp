/*
 * Builds time-stamp requests, answers them as a time-stamping authority, and checks or reads the
 * responses, with OpenSSL's TS functions doing the ASN.1 and signing work. Messages come in and go
 * out as base64 of DER: EncodeDer writes both kinds, and ParseResponse is the shared way in for
 * VerifyTimeStamp and GetTimeStampInfo, letting through granted responses only. The functions keep
 * no state of their own between calls, but OpenSSL's error queue is shared by whatever runs on the
 * thread. It is therefore emptied before work whose errors will be reported, and after parses
 * whose errors will not.
 */
#include "crypto/time_stamp.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <memory>

#include "crypto/der_elements.h"
#include "crypto/keys.h"
#include "crypto/openssl_ptr.h"
#include "crypto/pkcs_text.h"
#include "crypto/random_serial.h"
#include "crypto/result.h"
#include "crypto/signer_chain.h"
#include "result_codes.h"
#include "tarsel/info_types.hpp"

namespace tarsel::server {
namespace {

using RequestPtr = OpenSslPtr<TS_REQ, TS_REQ_free>;
using ResponsePtr = OpenSslPtr<TS_RESP, TS_RESP_free>;
using ResponseContextPtr = OpenSslPtr<TS_RESP_CTX, TS_RESP_CTX_free>;
using VerifyContextPtr = OpenSslPtr<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using ImprintPtr = OpenSslPtr<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using AlgorithmPtr = OpenSslPtr<X509_ALGOR, X509_ALGOR_free>;

// Eight bytes give a 64-bit nonce, which a response must repeat, so an answer can be tied to its
// request.
constexpr int kNonceBytes = 8;

// Copies by length, not up to a NUL, because an imprint is raw digest bytes and may hold zeros.
// The value must not be null.
std::string AsnString(const ASN1_STRING* value) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
}

// Works for any type with an OpenSSL i2d function, here TS_REQ and TS_RESP. On failure the output
// string is left as it was.
template <typename T>
bool EncodeDer(T* object, int (*encode)(const T*, unsigned char**), std::string* base64) {
  // A null pointer makes the i2d function allocate the buffer itself, which is why OPENSSL_free
  // must follow once the bytes are encoded.
  unsigned char* der = nullptr;
  const int length = encode(object, &der);
  if (length <= 0) return false;
  *base64 = Base64Encode(std::string_view(reinterpret_cast<char*>(der), length));
  OPENSSL_free(der);
  return true;
}

// Random serials need no state shared between instances; the flag tells the
// caller why a response was rejected.
ASN1_INTEGER* NextSerial(TS_RESP_CTX* context, void* data) {
  Asn1IntegerPtr serial = NewRandomSerial();
  if (!serial) {
    *static_cast<bool*>(data) = true;
    // The status has to be set here: OpenSSL still returns a response when the callback yields no
    // serial, and this text and failure info are what it then carries.
    TS_RESP_CTX_set_status_info(context, TS_STATUS_REJECTION, "serial number not available");
    TS_RESP_CTX_add_failure_info(context, TS_INFO_ADD_INFO_NOT_AVAILABLE);
  }
  // Ownership goes to OpenSSL, which frees the serial after copying it into the token. A null
  // return makes it give up on the token.
  return serial.release();
}

// Joins the status lines with "; ". A response without any falls back to the number, so a bare
// rejection, status 2, reads "status 2".
std::string StatusText(TS_RESP* response) {
  std::string text;
  const TS_STATUS_INFO* status = TS_RESP_get_status_info(response);
  const STACK_OF(ASN1_UTF8STRING)* lines = TS_STATUS_INFO_get0_text(status);
  // The text is optional. For a null stack the count is -1, so the loop does not run.
  for (int i = 0; i < sk_ASN1_UTF8STRING_num(lines); ++i) {
    if (!text.empty()) text += "; ";
    text += AsnString(sk_ASN1_UTF8STRING_value(lines, i));
  }
  return text.empty()
             ? "status " + std::to_string(ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status)))
             : text;
}

// Granted with modifications counts as granted too, but either status needs a token, since the
// later steps read from it.
bool IsGranted(TS_RESP* response) {
  const long status =
      ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response)));
  return (status == TS_STATUS_GRANTED || status == TS_STATUS_GRANTED_WITH_MODS) &&
         TS_RESP_get_token(response) != nullptr;
}

// OpenSSL refuses a request with a failure info that names its fault; a
// refusal without one is a fault of its own, such as a token that could
// not sign.
bool RequestAtFault(TS_RESP* response) {
  const ASN1_BIT_STRING* failure =
      TS_STATUS_INFO_get0_failure_info(TS_RESP_get_status_info(response));
  if (failure == nullptr) return false;
  // These bits blame the request. Others, such as the TS_INFO_ADD_INFO_NOT_AVAILABLE that
  // NextSerial sets, give false and so count as a failure on this side.
  for (const int bit : {TS_INFO_BAD_ALG, TS_INFO_BAD_REQUEST, TS_INFO_BAD_DATA_FORMAT,
                        TS_INFO_UNACCEPTED_POLICY, TS_INFO_UNACCEPTED_EXTENSION}) {
    if (ASN1_BIT_STRING_get_bit(failure, bit)) return true;
  }
  return false;
}

// Decodes, bounds, parses and checks the status in that order, so each failure gets its own
// reason. The signature is not looked at here.
CryptoResult<ResponsePtr> ParseResponse(std::string_view base64) {
  std::string der;
  if (!Base64Decode(base64, &der)) {
    return Fail{kRcTsMalformedResponse, "the time stamp is not base64"};
  }
  // The bound comes before d2i_TS_RESP, so an input with too many elements is refused before
  // OpenSSL builds an object for each.
  if (!WithinDerElementBound(der, SignedContent::kParsed)) {
    return Fail{kRcTsMalformedResponse, TooManyDerElements("the time stamp")};
  }
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  ResponsePtr parsed(d2i_TS_RESP(nullptr, &cursor, static_cast<long>(der.size())));
  DropOpenSslErrors();
  // d2i moves the cursor past what it read and accepts trailing bytes. If 100 bytes of DER are
  // followed by 2 more, the cursor stops at 100, not 102, and the input is refused.
  if (!parsed || cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Fail{kRcTsMalformedResponse, "the time stamp is not one DER TimeStampResp"};
  }
  if (!IsGranted(parsed.get())) {
    return Fail{kRcTsNotGranted, "the time stamp was not granted: " + StatusText(parsed.get())};
  }
  return Ok(std::move(parsed));
}

// A verify context that owns its own references to the shared store and to
// the candidate signers.
VerifyContextPtr NewVerifyContext(unsigned flags, X509_STORE* trust,
                                  STACK_OF(X509) * knownSigners) {
  VerifyContextPtr context(TS_VERIFY_CTX_new());
  if (!context) return context;
  TS_VERIFY_CTX_set_flags(context.get(), static_cast<int>(flags));
  if (trust != nullptr) {
    // Freeing the context also frees its store, so it needs a reference of its own; without it the
    // caller's store would be released too early.
    if (X509_STORE_up_ref(trust) != 1) return VerifyContextPtr();
    TS_VERIFY_CTX_set_store(context.get(), trust);
  }
  if (knownSigners != nullptr) {
    // Copies the list and takes a reference to each certificate, as the context frees both. The
    // caller's list stays its own.
    STACK_OF(X509)* certs = X509_chain_up_ref(knownSigners);
    if (certs == nullptr) return VerifyContextPtr();
    TS_VERIFY_CTX_set_certs(context.get(), certs);
  }
  return context;
}

}  // namespace

TextResult CreateTimeStampRequest(std::string_view data) {
  DropOpenSslErrors();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  unsigned char nonceBytes[kNonceBytes];
  RequestPtr request(TS_REQ_new());
  ImprintPtr imprint(TS_MSG_IMPRINT_new());
  AlgorithmPtr algorithm(X509_ALGOR_new());
  BignumPtr nonceNumber;
  Asn1IntegerPtr nonce;
  bool built =
      request && imprint && algorithm &&
      EVP_Digest(data.data(), data.size(), digest, &digestLength, EVP_sha256(), nullptr) == 1 &&
      RAND_bytes(nonceBytes, sizeof nonceBytes) == 1;
  if (built) {
    nonceNumber.reset(BN_bin2bn(nonceBytes, sizeof nonceBytes, nullptr));
    nonce.reset(nonceNumber ? BN_to_ASN1_INTEGER(nonceNumber.get(), nullptr) : nullptr);
    // The TS setters copy what they are given, so the smart pointers go on owning the originals.
    // For the same reason the imprint must be complete before it is put into the request.
    built = nonce &&
            X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) == 1 &&
            TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) == 1 &&
            TS_MSG_IMPRINT_set_msg(imprint.get(), digest, static_cast<int>(digestLength)) == 1 &&
            TS_REQ_set_version(request.get(), 1) == 1 &&
            TS_REQ_set_msg_imprint(request.get(), imprint.get()) == 1 &&
            TS_REQ_set_nonce(request.get(), nonce.get()) == 1 &&
            TS_REQ_set_cert_req(request.get(), 1) == 1;
  }
  std::string encoded;
  if (!built || !EncodeDer(request.get(), i2d_TS_REQ, &encoded)) {
    return Fail{kRcTsCreateFailed, OpenSslErrorText("the time-stamp request could not be made")};
  }
  return Ok(std::move(encoded));
}

TextResult CreateTimeStampResponse(std::string_view base64Request, const TimeStampAuthority& tsa) {
  DropOpenSslErrors();
  std::string der;
  // Null marks failure: it stays null when the base64 is bad and is reset when the parse fails.
  // Only a parse that used up all the bytes leaves it at the end of the DER.
  const unsigned char* cursor = nullptr;
  if (Base64Decode(base64Request, &der)) {
    if (!WithinDerElementBound(der, SignedContent::kParsed)) {
      return Fail{kRcTsMalformedRequest, TooManyDerElements("the time-stamp request")};
    }
    cursor = reinterpret_cast<const unsigned char*>(der.data());
    // Parsed only as a check and then dropped; OpenSSL reads the same bytes again below. This
    // gives malformed input its own code instead of a rejection response.
    RequestPtr parsed(d2i_TS_REQ(nullptr, &cursor, static_cast<long>(der.size())));
    if (!parsed) cursor = nullptr;
  }
  DropOpenSslErrors();
  if (cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Fail{kRcTsMalformedRequest,
                "the time-stamp request is not base64 of one DER TimeStampReq"};
  }

  const EVP_MD* signerDigest = DigestFor(tsa.key);
  // The 1 allows only the dotted number form, not a name. Text that does not parse gives null,
  // which makes the authority not usable.
  Asn1ObjectPtr policy(OBJ_txt2obj(tsa.policyOid.c_str(), 1));
  ResponseContextPtr context(TS_RESP_CTX_new());
  bool serialFailed = false;
  // Stops at the first step that fails. Setting the signer certificate also fails if its purpose
  // does not allow time stamping. The accuracy is one second, which GetTimeStampInfo reads back as
  // "1s 0ms 0us".
  bool ready = policy && context && TS_RESP_CTX_set_signer_cert(context.get(), tsa.cert) == 1 &&
               TS_RESP_CTX_set_signer_key(context.get(), tsa.key) == 1 &&
               TS_RESP_CTX_set_signer_digest(context.get(), signerDigest) == 1 &&
               TS_RESP_CTX_set_def_policy(context.get(), policy.get()) == 1 &&
               TS_RESP_CTX_set_accuracy(context.get(), 1, 0, 0) == 1;
  // A request whose imprint uses another digest is refused by OpenSSL with TS_INFO_BAD_ALG, which
  // ends as kRcTsRejected below.
  for (const EVP_MD* accepted : {EVP_sha256(), EVP_sha384(), EVP_sha512(), EVP_sm3()}) {
    ready = ready && TS_RESP_CTX_add_md(context.get(), accepted) == 1;
  }
  // OpenSSL puts these and the signer's certificate in the token only if the request sets certReq,
  // as CreateTimeStampRequest does.
  if (ready && tsa.chain != nullptr) ready = TS_RESP_CTX_set_certs(context.get(), tsa.chain) == 1;
  if (!ready) {
    return Fail{kRcTsCreateFailed, OpenSslErrorText("the time-stamping authority is not usable")};
  }
  // Puts the signer's subject name in the token, where GetTimeStampInfo finds it as the TSA name.
  TS_RESP_CTX_add_flags(context.get(), TS_TSA_NAME);
  TS_RESP_CTX_set_serial_cb(context.get(), NextSerial, &serialFailed);

  BioPtr in(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  // A refusal also comes back as a response; null means that not even a refusal could be built.
  ResponsePtr response(in ? TS_RESP_create_response(context.get(), in.get()) : nullptr);
  if (!response) {
    return Fail{kRcTsCreateFailed, OpenSslErrorText("the time-stamp response could not be made")};
  }
  // Must come before the grant check, which would report a missing serial as kRcTsCreateFailed.
  // The error queue is emptied only afterwards, as this text is drawn from it.
  if (serialFailed) {
    return Fail{kRcTsSerialFailed, OpenSslErrorText("no serial number")};
  }
  DropOpenSslErrors();
  if (!IsGranted(response.get())) {
    // Tokens are PKCS#7 signed data, which OpenSSL 3.0 cannot sign with SM2.
    if (IsSm2Key(tsa.key)) {
      return Fail{kRcKeyNotSupported, "this OpenSSL cannot sign time-stamp tokens with SM2 keys: " +
                                          StatusText(response.get())};
    }
    return Fail{RequestAtFault(response.get()) ? kRcTsRejected : kRcTsCreateFailed,
                StatusText(response.get())};
  }
  std::string encoded;
  if (!EncodeDer(response.get(), i2d_TS_RESP, &encoded)) {
    return Fail{kRcTsCreateFailed,
                OpenSslErrorText("the time-stamp response could not be encoded")};
  }
  return Ok(std::move(encoded));
}

// Checks in two passes over the same parsed response: signature and signer against the trust
// store, then the digest of the data. Revocation is checked in between if the trust settings ask
// for it.
TextResult VerifyTimeStamp(std::string_view data, std::string_view base64Response,
                           const SignerTrust& trust, STACK_OF(X509) * knownSigners) {
  CryptoResult<ResponsePtr> parsed = ParseResponse(base64Response);
  if (!parsed.ok()) return PassOn(std::move(parsed));
  TS_RESP* response = parsed.value.get();

  // The signature and signer first, then the imprint, so each gets its code.
  DropOpenSslErrors();
  VerifyContextPtr signature =
      NewVerifyContext(TS_VFY_VERSION | TS_VFY_SIGNATURE, trust.store, knownSigners);
  if (!signature || TS_RESP_verify_response(signature.get(), response) != 1) {
    // A signer that cannot be found is as unknown as one that does not chain.
    auto unknownSigner = [](unsigned long error) {
      return ERR_GET_REASON(error) == TS_R_CERTIFICATE_VERIFY_ERROR ||
             ERR_GET_REASON(error) == PKCS7_R_SIGNER_CERTIFICATE_NOT_FOUND;
    };
    // The telling error may be the first raised or the last, so both ends of the queue are looked
    // at. Peeking leaves the queue as it is for the error text.
    const bool untrusted = unknownSigner(ERR_peek_error()) || unknownSigner(ERR_peek_last_error());
    return Fail{untrusted ? kRcTsUntrustedSigner : kRcTsBadSignature,
                OpenSslErrorText(untrusted ? "the time-stamping authority is not trusted"
                                           : "the time-stamp signature does not verify")};
  }
  // OpenSSL's own chain check above does not look at CRLs; this one does.
  if (trust.checkCrls) {
    PKCS7* token = TS_RESP_get_token(response);
    // The list is new, but the certificates in it still belong to the token or to knownSigners.
    CertificateListPtr signers(PKCS7_get0_signers(token, knownSigners, 0));
    DropOpenSslErrors();
    // Starts as a failure, so a token with no signer found, or with several, is refused without
    // reaching the chain check.
    Status chain = Fail("the time-stamping authority's certificate is not there");
    if (signers && sk_X509_num(signers.get()) == 1) {
      // Reading d.sign is valid because d2i_TS_RESP accepts a token only if it is PKCS#7 signed
      // data.
      chain = CheckSignerChain(trust, sk_X509_value(signers.get(), 0), token->d.sign->cert,
                               X509_PURPOSE_TIMESTAMP_SIGN);
    }
    if (!chain.ok()) {
      return Fail{kRcTsUntrustedSigner,
                  "the time-stamping authority is not trusted: " + chain.reason};
    }
  }
  // This pass only hashes the data, with the algorithm the imprint names, and compares, so it
  // needs no store or certificates.
  VerifyContextPtr imprint = NewVerifyContext(TS_VFY_DATA, nullptr, nullptr);
  BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  if (imprint && in != nullptr) {
    // The context takes over the BIO and frees it, so a smart pointer here would free it twice.
    // The other branch frees it when there is no context to do so; BIO_free accepts null.
    TS_VERIFY_CTX_set_data(imprint.get(), in);
  } else {
    BIO_free(in);
  }
  if (!imprint || in == nullptr || TS_RESP_verify_response(imprint.get(), response) != 1) {
    return Fail{kRcTsImprintMismatch, OpenSslErrorText("the time stamp is not over this data")};
  }
  return Ok();
}

// Reads one item of a granted response. It checks neither signature nor imprint; that is
// VerifyTimeStamp's part.
TextResult GetTimeStampInfo(std::string_view base64Response, int infoType) {
  // Checked before the parse, so an unknown type is reported as such even when the time stamp is
  // malformed too.
  if (NameOf(time_stamp_info::kNames, infoType).empty()) {
    return Fail{kRcInfoUnknownType,
                "unknown time-stamp information type " + std::to_string(infoType)};
  }
  CryptoResult<ResponsePtr> parsed = ParseResponse(base64Response);
  if (!parsed.ok()) return PassOn(std::move(parsed));
  TS_RESP* response = parsed.value.get();
  // Not null here: a granted response has a token, and d2i_TS_RESP fails if the token's time-stamp
  // info cannot be read.
  TS_TST_INFO* info = TS_RESP_get_tst_info(response);
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
  auto absent = [](const char* what) -> TextResult {
    return Fail{kRcTsInfoAbsent, std::string("the time stamp has no ") + what};
  };
  switch (infoType) {
    case time_stamp_info::kTime: {
      std::string time = TimeText(TS_TST_INFO_get_time(info));
      if (time.empty()) return absent("readable time");
      return Ok(std::move(time));
    }
    case time_stamp_info::kTsaName: {
      const GENERAL_NAME* name = TS_TST_INFO_get_tsa(info);
      if (name == nullptr) return absent("TSA name");
      // A directory name goes through NameText; other kinds are printed by OpenSSL with their kind
      // in front, such as "DNS:" or "URI:".
      if (name->type == GEN_DIRNAME) {
        return Ok(NameText(name->d.directoryName));
      }
      BioPtr out(BIO_new(BIO_s_mem()));
      char* text = nullptr;
      if (!out || GENERAL_NAME_print(out.get(), const_cast<GENERAL_NAME*>(name)) <= 0) {
        return absent("readable TSA name");
      }
      // The pointer leads into the BIO's own memory, which has no closing NUL, so the text is
      // copied by length before the BIO is freed.
      const long length = BIO_get_mem_data(out.get(), &text);
      return Ok(std::string(text, static_cast<std::size_t>(length)));
    }
    case time_stamp_info::kSerial:
      return Ok(IntegerHex(TS_TST_INFO_get_serial(info)));
    case time_stamp_info::kHashAlgorithm: {
      const ASN1_OBJECT* algorithm = nullptr;
      X509_ALGOR_get0(&algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
      const int nid = OBJ_obj2nid(algorithm);
      // A known algorithm gives OpenSSL's short name, "SHA256" for SHA-256; one OpenSSL has no
      // number for is given by its object identifier.
      return Ok(nid == NID_undef ? ObjectText(algorithm, true) : std::string(OBJ_nid2sn(nid)));
    }
    case time_stamp_info::kImprint:
      return Ok(HexUpper(AsnString(TS_MSG_IMPRINT_get_msg(imprint))));
    case time_stamp_info::kPolicy:
      return Ok(ObjectText(TS_TST_INFO_get_policy_id(info), true));
    case time_stamp_info::kNonce: {
      const ASN1_INTEGER* nonce = TS_TST_INFO_get_nonce(info);
      if (nonce == nullptr) return absent("nonce");
      return Ok(IntegerHex(nonce));
    }
    case time_stamp_info::kTsaCert: {
      // With no further candidates passed, only certificates inside the token are found, so a
      // response to a request without certReq has none to give.
      CertificateListPtr signers(PKCS7_get0_signers(TS_RESP_get_token(response), nullptr, 0));
      DropOpenSslErrors();
      if (!signers || sk_X509_num(signers.get()) < 1) return absent("TSA certificate");
      return Ok(CertificateBase64(sk_X509_value(signers.get(), 0)));
    }
    case time_stamp_info::kAccuracy:
    default: {  // no other number passes the check above
      TS_ACCURACY* accuracy = TS_TST_INFO_get_accuracy(info);
      if (accuracy == nullptr) return absent("accuracy");
      // Each part of the accuracy is optional and counts as zero when left out.
      auto part = [](const ASN1_INTEGER* value) {
        return value == nullptr ? std::string("0") : std::to_string(ASN1_INTEGER_get(value));
      };
      return Ok(part(TS_ACCURACY_get_seconds(accuracy)) + "s " +
                part(TS_ACCURACY_get_millis(accuracy)) + "ms " +
                part(TS_ACCURACY_get_micros(accuracy)) + "us");
    }
  }
}

}  // namespace tarsel::server
