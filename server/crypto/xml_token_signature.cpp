#include "crypto/xml_token_signature.h"

#include <openssl/ec.h>
#include <xmlsec/base64.h>
#include <xmlsec/buffer.h>
#include <xmlsec/strings.h>
#include <xmlsec/xmltree.h>

#include "crypto/keys.h"
#include "result_codes.h"

namespace tarsel::server {
namespace {

// XML DSig takes an ECDSA signature as r and s of the curve's size each.
bool RawEcdsa(const std::string& der, const EVP_PKEY* key, std::string* raw) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &bytes, static_cast<long>(der.size()));
  if (parsed == nullptr) return false;
  // Bits rounded up to bytes: 256 gives 32, so 64 in all; 521 gives 66 and 132. Shorter numbers
  // are padded with leading zeros.
  const int half = (EVP_PKEY_get_bits(key) + 7) / 8;
  // `raw` may be the same string as `der`, as in the call below, so the parse must be finished
  // before this overwrites it.
  raw->assign(static_cast<std::size_t>(2 * half), '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw->data());
  const bool written = BN_bn2binpad(ECDSA_SIG_get0_r(parsed), out, half) == half &&
                       BN_bn2binpad(ECDSA_SIG_get0_s(parsed), out + half, half) == half;
  ECDSA_SIG_free(parsed);
  return written;
}

}  // namespace

bool NeedsStandIn(const EVP_PKEY* key) {
  return EVP_PKEY_get0_provider(key) == nullptr;
}

EVP_PKEY* StandInKey(const EVP_PKEY* key) {
  // Made on first use, null when it cannot be; its signatures are
  // replaced, never served.
  static const EvpPkeyPtr rsa = GenerateKey(KeyType::kRsa).value;
  static const EvpPkeyPtr ec = GenerateKey(KeyType::kEc).value;
  // Anything but RSA gets the EC key; SignXml has already refused other types.
  return EVP_PKEY_is_a(key, "RSA") ? rsa.get() : ec.get();
}

TextResult ReplaceSignatureValue(xmlSecDSigCtx* context, xmlNode* signature, EVP_PKEY* key) {
  xmlSecBufferPtr signedInfo = xmlSecDSigCtxGetPreSignBuffer(context);
  xmlNode* value = xmlSecFindChild(signature, xmlSecNodeSignatureValue, xmlSecDSigNs);
  EvpMdCtxPtr digest(EVP_MD_CTX_new());
  std::string bytes(static_cast<std::size_t>(EVP_PKEY_get_size(key)), '\0');
  size_t length = bytes.size();
  if (signedInfo == nullptr || value == nullptr || !digest ||
      EVP_DigestSignInit(digest.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(digest.get(), reinterpret_cast<unsigned char*>(bytes.data()), &length,
                     xmlSecBufferGetData(signedInfo), xmlSecBufferGetSize(signedInfo)) != 1) {
    return Fail{kRcXmlSignFailed, OpenSslErrorText("the token cannot sign the SignedInfo")};
  }
  // The buffer was sized for the longest signature, and a DER one is often shorter.
  bytes.resize(length);
  if (EVP_PKEY_is_a(key, "EC") && !RawEcdsa(bytes, key, &bytes)) {
    return Fail{kRcXmlSignFailed, "the token's ECDSA signature does not parse"};
  }
  // Zero columns asks for base64 without line breaks.
  xmlChar* text = xmlSecBase64Encode(reinterpret_cast<const xmlSecByte*>(bytes.data()),
                                     static_cast<xmlSecSize>(bytes.size()), 0);
  if (text == nullptr) {
    return Fail{kRcXmlSignFailed, "cannot encode the signature value"};
  }
  xmlNodeSetContent(value, text);
  xmlFree(text);
  return Ok();
}

}  // namespace tarsel::server
