/*
 * Makes RSA and EC key pairs inside a PKCS#11 token and reads back how the token guards a private
 * key. Open fills a Module step by step, from loading through finding the slot to logging in, and
 * wraps it in a Pkcs11Session only when every step succeeded; the other methods work through that
 * one session handle. The CK_ATTRIBUTE templates hold bare pointers to local variables and
 * arguments, so these must outlive the module call that reads them.
 */
#include "crypto/pkcs11_session.h"

#include <utility>
#include <vector>

#include "crypto/pkcs11_module.h"

namespace tarsel::server {
namespace {

// The DER of the OID of P-256, as CKA_EC_PARAMS takes a named curve.
constexpr unsigned char kP256Oid[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
// Big-endian, as PKCS#11 takes big integers: 1 * 65536 + 0 * 256 + 1 = 65537.
constexpr unsigned char kRsaExponent[] = {0x01, 0x00, 0x01};

// The length comes from the pointed-to type, so the variable must have the exact type PKCS#11
// names for the attribute: an int for CKA_MODULUS_BITS would send 4 bytes where a CK_ULONG is
// read.
template <typename T>
CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, T* value) {
  return {type, value, sizeof *value};
}
CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, const std::string& bytes) {
  return {type, const_cast<char*>(bytes.data()), bytes.size()};
}

}  // namespace

struct Pkcs11Session::Module {
  std::unique_ptr<Pkcs11Module> module;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  std::string tokenLabel;

  // The body runs before the members are destroyed, so the session is closed while the module is
  // still loaded. When Open fails before a session exists, the handle is still CK_INVALID_HANDLE
  // and nothing is closed.
  ~Module() {
    if (session != CK_INVALID_HANDLE) module->functions()->C_CloseSession(session);
  }

  static Fail Refusal(const std::string& what, CK_RV rv) {
    return Fail(what + " (" + ReturnValueText(rv) + ")");
  }
};

CryptoResult<std::unique_ptr<Pkcs11Session>> Pkcs11Session::Open(const std::string& modulePath,
                                                                 const std::string& tokenLabel,
                                                                 const std::string& pin) {
  auto module = std::make_unique<Module>();
  module->tokenLabel = tokenLabel;
  CryptoResult<std::unique_ptr<Pkcs11Module>> loaded = Pkcs11Module::Load(modulePath);
  if (!loaded.ok()) return PassOn(std::move(loaded));
  module->module = std::move(loaded.value);
  CryptoResult<CK_SLOT_ID> slot = module->module->FindToken(tokenLabel);
  if (!slot.ok()) return PassOn(std::move(slot));
  CK_RV rv = CKR_OK;
  CryptoResult<CK_SESSION_HANDLE> session =
      module->module->OpenUserSession(slot.value, tokenLabel, pin, &rv);
  if (!session.ok()) return PassOn(std::move(session));
  module->session = session.value;
  return Ok(std::unique_ptr<Pkcs11Session>(new Pkcs11Session(std::move(module))));
}

Pkcs11Session::Pkcs11Session(std::unique_ptr<Module> module) : module_(std::move(module)) {}

// Defined here because the header only declares Module, and unique_ptr needs the complete type to
// delete it.
Pkcs11Session::~Pkcs11Session() = default;

Status Pkcs11Session::GenerateKeyPair(KeyType type, TokenKeyUse use, const std::string& id,
                                      const std::string& label) {
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  // kSign allows signing alone; kDecrypt allows decryption for RSA and derivation for EC. So
  // kDecrypt with kEc gives signs = no, decrypts = no, derives = yes, and the private template
  // states all three instead of leaving them to the token's defaults.
  CK_BBOOL* signs = use == TokenKeyUse::kSign ? &yes : &no;
  // An EC key of the encryption certificate can only agree keys.
  CK_BBOOL* decrypts = use == TokenKeyUse::kDecrypt && type == KeyType::kRsa ? &yes : &no;
  CK_BBOOL* derives = use == TokenKeyUse::kDecrypt && type == KeyType::kEc ? &yes : &no;
  CK_ULONG bits = 2048;
  std::vector<CK_ATTRIBUTE> publicTemplate = {
      Attribute(CKA_TOKEN, &yes),
      Attribute(CKA_VERIFY, signs),
      Attribute(CKA_ID, id),
      Attribute(CKA_LABEL, label),
  };
  std::vector<CK_ATTRIBUTE> privateTemplate = {
      Attribute(CKA_TOKEN, &yes),     Attribute(CKA_PRIVATE, &yes),
      Attribute(CKA_SENSITIVE, &yes), Attribute(CKA_EXTRACTABLE, &no),
      Attribute(CKA_SIGN, signs),     Attribute(CKA_DECRYPT, decrypts),
      Attribute(CKA_DERIVE, derives), Attribute(CKA_ID, id),
      Attribute(CKA_LABEL, label),
  };
  CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  if (type == KeyType::kRsa) {
    publicTemplate.push_back(Attribute(CKA_MODULUS_BITS, &bits));
    publicTemplate.push_back(
        {CKA_PUBLIC_EXPONENT, const_cast<unsigned char*>(kRsaExponent), sizeof kRsaExponent});
    publicTemplate.push_back(Attribute(CKA_ENCRYPT, decrypts));
  } else if (type == KeyType::kEc) {
    mechanism.mechanism = CKM_EC_KEY_PAIR_GEN;
    publicTemplate.push_back(
        {CKA_EC_PARAMS, const_cast<unsigned char*>(kP256Oid), sizeof kP256Oid});
  } else {
    return Fail("PKCS#11 defines no SM2 mechanism: sm2 keys stay in files");
  }
  // The handles are dropped after the call: FindPrivateKey finds the key again by its CKA_ID.
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
  const CK_RV rv = module_->module->functions()->C_GenerateKeyPair(
      module_->session, &mechanism, publicTemplate.data(), publicTemplate.size(),
      privateTemplate.data(), privateTemplate.size(), &publicKey, &privateKey);
  if (rv != CKR_OK) {
    return Module::Refusal("token '" + module_->tokenLabel + "' cannot generate the " +
                               KeyTypeName(type) + " key " + label,
                           rv);
  }
  return Ok();
}

CryptoResult<TokenKeyProtection> Pkcs11Session::FindPrivateKey(const std::string& id) {
  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE search[] = {Attribute(CKA_CLASS, &keyClass), Attribute(CKA_ID, id)};
  CK_FUNCTION_LIST* functions = module_->module->functions();
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  CK_ULONG count = 0;
  CK_RV rv = functions->C_FindObjectsInit(module_->session, search, 2);
  // A started search must be ended even when C_FindObjects fails, or the session stays in it and
  // refuses the next C_FindObjectsInit. One handle at most is asked for, so of several private
  // keys with the same id the token picks one.
  if (rv == CKR_OK) {
    rv = functions->C_FindObjects(module_->session, &key, 1, &count);
    functions->C_FindObjectsFinal(module_->session);
  }
  if (rv != CKR_OK) {
    return Module::Refusal("cannot search token '" + module_->tokenLabel + "'", rv);
  }
  if (count == 0) {
    return Fail("token '" + module_->tokenLabel + "' holds no such private key");
  }
  // The starting values are the weakest answers, so a guard is reported only when the token itself
  // set it.
  CK_BBOOL sensitive = CK_FALSE;
  CK_BBOOL extractable = CK_TRUE;
  CK_BBOOL neverExtractable = CK_FALSE;
  CK_ATTRIBUTE flags[] = {Attribute(CKA_SENSITIVE, &sensitive),
                          Attribute(CKA_EXTRACTABLE, &extractable),
                          Attribute(CKA_NEVER_EXTRACTABLE, &neverExtractable)};
  rv = functions->C_GetAttributeValue(module_->session, key, flags, 3);
  if (rv != CKR_OK) {
    return Module::Refusal(
        "cannot read the key's attributes in token '" + module_->tokenLabel + "'", rv);
  }
  return Ok(TokenKeyProtection{sensitive == CK_TRUE, extractable == CK_TRUE,
                               neverExtractable == CK_TRUE});
}

}  // namespace tarsel::server
