#include "crypto/cms_signed_data.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <memory>

#include "crypto/keys.h"
#include "crypto/openssl_ptr.h"
#include "crypto/pkcs_text.h"
#include "crypto/signer_chain.h"
#include "result_codes.h"

namespace tarsel::server {
namespace {

using CmsPtr = OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;

constexpr unsigned kCmsFlags = CMS_BINARY | CMS_NOSMIMECAP;

// The signed data, or the reason it cannot be used: one attached content and
// at least one signer.
int ParseSignedData(std::string_view base64, CmsPtr* cms, std::string* reason) {
  std::string der;
  if (!Base64Decode(base64, &der)) {
    *reason = "the signed data is not base64";
    return kRcP7Malformed;
  }
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr parsed(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
  ERR_clear_error();
  if (!parsed || cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    *reason = "the signed data is not one DER CMS structure";
    return kRcP7Malformed;
  }
  if (OBJ_obj2nid(CMS_get0_type(parsed.get())) != NID_pkcs7_signed) {
    *reason = "the CMS structure is not signed data";
    return kRcP7Malformed;
  }
  ASN1_OCTET_STRING** content = CMS_get0_content(parsed.get());
  if (content == nullptr || *content == nullptr) {
    *reason = "the signed data carries no content";
    return kRcP7Malformed;
  }
  if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(parsed.get())) < 1) {
    *reason = "the signed data has no signer";
    return kRcP7Malformed;
  }
  *cms = std::move(parsed);
  return kRcOk;
}

bool LastErrorIs(int reasonCode) {
  return ERR_GET_REASON(ERR_peek_last_error()) == reasonCode;
}

}  // namespace

int SignPkcs7(std::string_view data, EVP_PKEY* key, X509* cert, std::string* answer) {
  ERR_clear_error();
  const EVP_MD* digest = DigestFor(key);
  BioPtr in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, kCmsFlags | CMS_PARTIAL));
  unsigned char* der = nullptr;
  const bool made = in && cms && CMS_add1_signer(cms.get(), cert, key, digest, kCmsFlags) &&
                    CMS_final(cms.get(), in.get(), nullptr, kCmsFlags) == 1;
  const int length = made ? i2d_CMS_ContentInfo(cms.get(), &der) : 0;
  if (length <= 0) {
    // OpenSSL 3.0 has no SM2 signer for CMS; a later one may.
    const bool sm2 = IsSm2Key(key);
    *answer = OpenSslErrorText(sm2 ? "this OpenSSL cannot make CMS signatures with SM2 keys"
                                   : "CMS signing failed");
    return sm2 ? kRcKeyNotSupported : kRcP7SignFailed;
  }
  *answer = Base64Encode(std::string_view(reinterpret_cast<char*>(der), length));
  OPENSSL_free(der);
  return kRcOk;
}

int VerifyPkcs7(std::string_view base64, const SignerTrust& trust, std::string* reason) {
  CmsPtr cms;
  if (int code = ParseSignedData(base64, &cms, reason); code != kRcOk) return code;

  // One check at a time, so that each failure gets its own code: the
  // signature over the signed attributes, then the content digest, then the
  // signer's chain.
  ERR_clear_error();
  if (CMS_verify(cms.get(), nullptr, nullptr, nullptr, nullptr,
                 kCmsFlags | CMS_NO_SIGNER_CERT_VERIFY | CMS_NO_CONTENT_VERIFY) != 1) {
    const bool noSigner = LastErrorIs(CMS_R_SIGNER_CERTIFICATE_NOT_FOUND);
    *reason = OpenSslErrorText("the signature does not verify");
    return noSigner ? kRcP7UntrustedSigner : kRcP7BadSignature;
  }
  if (CMS_verify(cms.get(), nullptr, nullptr, nullptr, nullptr,
                 kCmsFlags | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    *reason = OpenSslErrorText("the content does not match its signed digest");
    // Without signed attributes the signature covers the content itself.
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    return CMS_signed_get_attr_count(signer) < 0 ? kRcP7BadSignature : kRcP7ContentChanged;
  }
  // The signers are known once a verify has passed; checking their chain
  // here gives the precise reason, and CMS_verify stays the final word.
  CertificateListPtr signers(CMS_get0_signers(cms.get()));
  CertificatesPtr carried(CMS_get1_certs(cms.get()));
  std::string chainError;
  for (int i = 0; chainError.empty() && signers && i < sk_X509_num(signers.get()); ++i) {
    chainError = SignerChainError(trust, sk_X509_value(signers.get(), i), carried.get(),
                                  X509_PURPOSE_SMIME_SIGN);
  }
  if (!chainError.empty()) {
    *reason = "the signer is not trusted: " + chainError;
    return kRcP7UntrustedSigner;
  }
  if (CMS_verify(cms.get(), nullptr, trust.store, nullptr, nullptr, kCmsFlags) != 1) {
    *reason = OpenSslErrorText("the signer is not trusted");
    return kRcP7UntrustedSigner;
  }
  return kRcOk;
}

int GetPkcs7Info(std::string_view base64, int infoType, std::string* answer) {
  if (infoType < 1 || infoType > 6) {
    *answer = "unknown PKCS#7 information type " + std::to_string(infoType);
    return kRcInfoUnknownType;
  }
  CmsPtr cms;
  if (int code = ParseSignedData(base64, &cms, answer); code != kRcOk) return code;
  ERR_clear_error();
  CMS_set1_signers_certs(cms.get(), nullptr, 0);
  ERR_clear_error();
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
  X509* cert = nullptr;
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, &cert, &digest, nullptr);

  if ((infoType == 2 || infoType == 6) && cert == nullptr) {
    *answer = "the signed data does not carry the signer's certificate";
    return kRcP7InfoAbsent;
  }
  switch (infoType) {
    case 1: {
      const ASN1_OCTET_STRING* content = *CMS_get0_content(cms.get());
      *answer = std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(content)),
                            static_cast<std::size_t>(ASN1_STRING_length(content)));
      return kRcOk;
    }
    case 2:
      *answer = CertificateBase64(cert);
      return kRcOk;
    case 3: {
      const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
      *answer =
          Base64Encode(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                        static_cast<std::size_t>(ASN1_STRING_length(value))));
      return kRcOk;
    }
    case 4: {
      const int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
      X509_ATTRIBUTE* attribute = index < 0 ? nullptr : CMS_signed_get_attr(signer, index);
      ASN1_TYPE* value = attribute == nullptr ? nullptr : X509_ATTRIBUTE_get0_type(attribute, 0);
      if (value == nullptr ||
          (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME) ||
          (*answer = TimeText(value->value.utctime)).empty()) {
        *answer = "the signed data has no signing time";
        return kRcP7InfoAbsent;
      }
      return kRcOk;
    }
    case 5: {
      const ASN1_OBJECT* algorithm = nullptr;
      X509_ALGOR_get0(&algorithm, nullptr, nullptr, digest);
      *answer = OBJ_nid2sn(OBJ_obj2nid(algorithm));
      if (OBJ_obj2nid(algorithm) == NID_undef) *answer = ObjectText(algorithm, true);
      return kRcOk;
    }
    default:
      *answer = NameText(X509_get_subject_name(cert));
      return kRcOk;
  }
}

}  // namespace tarsel::server
