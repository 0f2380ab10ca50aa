#include "crypto/pkcs11_session.h"

#include <vector>

#include "crypto/pkcs11_module.h"

namespace tarsel::server {
namespace {

// The DER of the OID of P-256, as CKA_EC_PARAMS takes a named curve.
constexpr unsigned char kP256Oid[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr unsigned char kRsaExponent[] = {0x01, 0x00, 0x01};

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
  CK_FUNCTION_LIST* functions = nullptr;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  std::string tokenLabel;

  ~Module() {
    if (session != CK_INVALID_HANDLE) functions->C_CloseSession(session);
  }

  bool Fail(const std::string& what, CK_RV rv, std::string* reason) const {
    *reason = what + " (" + ReturnValueText(rv) + ")";
    return false;
  }
};

std::unique_ptr<Pkcs11Session> Pkcs11Session::Open(const std::string& modulePath,
                                                   const std::string& tokenLabel,
                                                   const std::string& pin, std::string* reason) {
  auto module = std::make_unique<Module>();
  module->tokenLabel = tokenLabel;
  module->module = Pkcs11Module::Load(modulePath, reason);
  if (!module->module) return nullptr;
  module->functions = module->module->functions();
  CK_SLOT_ID slot = 0;
  CK_RV rv = CKR_OK;
  if (!module->module->FindToken(tokenLabel, &slot, reason) ||
      !module->module->OpenUserSession(slot, tokenLabel, pin, &module->session, &rv, reason)) {
    return nullptr;
  }
  return std::unique_ptr<Pkcs11Session>(new Pkcs11Session(std::move(module)));
}

Pkcs11Session::Pkcs11Session(std::unique_ptr<Module> module) : module_(std::move(module)) {}

Pkcs11Session::~Pkcs11Session() = default;

bool Pkcs11Session::GenerateKeyPair(KeyType type, TokenKeyUse use, const std::string& id,
                                    const std::string& label, std::string* reason) {
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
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
    *reason = "PKCS#11 defines no SM2 mechanism: sm2 keys stay in files";
    return false;
  }
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
  const CK_RV rv = module_->functions->C_GenerateKeyPair(
      module_->session, &mechanism, publicTemplate.data(), publicTemplate.size(),
      privateTemplate.data(), privateTemplate.size(), &publicKey, &privateKey);
  if (rv != CKR_OK) {
    return module_->Fail("token '" + module_->tokenLabel + "' cannot generate the " +
                             KeyTypeName(type) + " key " + label,
                         rv, reason);
  }
  return true;
}

bool Pkcs11Session::FindPrivateKey(const std::string& id, TokenKeyProtection* protection,
                                   std::string* reason) {
  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE search[] = {Attribute(CKA_CLASS, &keyClass), Attribute(CKA_ID, id)};
  CK_FUNCTION_LIST* functions = module_->functions;
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  CK_ULONG count = 0;
  CK_RV rv = functions->C_FindObjectsInit(module_->session, search, 2);
  if (rv == CKR_OK) {
    rv = functions->C_FindObjects(module_->session, &key, 1, &count);
    functions->C_FindObjectsFinal(module_->session);
  }
  if (rv != CKR_OK) {
    return module_->Fail("cannot search token '" + module_->tokenLabel + "'", rv, reason);
  }
  if (count == 0) {
    *reason = "token '" + module_->tokenLabel + "' holds no such private key";
    return false;
  }
  CK_BBOOL sensitive = CK_FALSE;
  CK_BBOOL extractable = CK_TRUE;
  CK_BBOOL neverExtractable = CK_FALSE;
  CK_ATTRIBUTE flags[] = {Attribute(CKA_SENSITIVE, &sensitive),
                          Attribute(CKA_EXTRACTABLE, &extractable),
                          Attribute(CKA_NEVER_EXTRACTABLE, &neverExtractable)};
  rv = functions->C_GetAttributeValue(module_->session, key, flags, 3);
  if (rv != CKR_OK) {
    return module_->Fail("cannot read the key's attributes in token '" + module_->tokenLabel + "'",
                         rv, reason);
  }
  *protection = {sensitive == CK_TRUE, extractable == CK_TRUE, neverExtractable == CK_TRUE};
  return true;
}

}  // namespace tarsel::server
