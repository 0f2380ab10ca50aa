// The server signs with each session's copy of a token key: what the token
// does to the key itself still decides whether the server signs with it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "client_session.h"
#include "crypto/pkcs11_keys.h"
#include "crypto/pkcs11_module.h"
#include "crypto/pkcs11_uri.h"

namespace tarsel::testing {
namespace {

// The signing key's private object, reached from this process as the
// server reaches it: same module, token and PIN.
class SigningKeyInToken {
 public:
  SigningKeyInToken() = default;
  SigningKeyInToken(const SigningKeyInToken&) = delete;
  SigningKeyInToken& operator=(const SigningKeyInToken&) = delete;
  // Fails the test when the key cannot be reached.
  void Reach(const ServerProcess& server) {
    ::setenv("SOFTHSM2_CONF", server.SoftHsmConf().c_str(), 1);
    const std::string uri = ReadFile(server.DataDir() + "/sign.uri");
    auto location = server::ParsePkcs11Uri(uri.substr(0, uri.find('\n')));
    ASSERT_TRUE(location.ok()) << location.reason;
    auto pin = server::ReadPinFile(location.value.pinFile);
    ASSERT_TRUE(pin.ok()) << pin.reason;
    auto loaded = server::Pkcs11Module::Load(location.value.modulePath);
    ASSERT_TRUE(loaded.ok()) << loaded.reason;
    module_ = std::move(loaded.value);
    const auto slot = module_->FindToken(location.value.token);
    ASSERT_TRUE(slot.ok()) << slot.reason;
    CK_RV rv = CKR_OK;
    const auto session = module_->OpenUserSession(slot.value, location.value.token, pin.value, &rv);
    ASSERT_TRUE(session.ok()) << session.reason;
    session_ = session.value;
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    const std::string& id = location.value.id;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                             {CKA_ID, const_cast<char*>(id.data()), id.size()}};
    CK_ULONG count = 0;
    ASSERT_EQ(functions()->C_FindObjectsInit(session_, search, 2), CKR_OK);
    ASSERT_EQ(functions()->C_FindObjects(session_, &key_, 1, &count), CKR_OK);
    functions()->C_FindObjectsFinal(session_);
    ASSERT_EQ(count, 1u);
  }
  ~SigningKeyInToken() {
    if (session_ != CK_INVALID_HANDLE) functions()->C_CloseSession(session_);
  }

  CK_FUNCTION_LIST* functions() const { return module_->functions(); }
  CK_SESSION_HANDLE session() const { return session_; }
  CK_OBJECT_HANDLE key() const { return key_; }

 private:
  std::unique_ptr<server::Pkcs11Module> module_;
  CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE key_ = CK_INVALID_HANDLE;
};

ServerOptions TokenOptions() {
  ServerOptions options;
  options.keyType = "ec";
  options.tokenKeys = true;
  return options;
}

// A key taken out of the token stops signing at once on connections whose
// sessions already copied it, and does not come back when a reopening of
// the token is tried.
TEST(TokenKeyCopies, AKeyDestroyedInTheTokenNoLongerSigns) {
  ServerProcess server(TokenOptions());
  ASSERT_TRUE(server.Started()) << server.Failure();
  ClientSession client(server);
  ASSERT_EQ(client.openCode(), 0) << client.ErrorText();
  ASSERT_EQ(SOF_SignData(client.handle(), "data", client.Output(), client.Error()), 0)
      << client.ErrorText();

  SigningKeyInToken key;
  ASSERT_NO_FATAL_FAILURE(key.Reach(server));
  ASSERT_EQ(key.functions()->C_DestroyObject(key.session(), key.key()), CKR_OK);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(SOF_SignData(client.handle(), "data", client.Output(), client.Error()), 50)
        << "signed with a key the token no longer holds";
  }
  EXPECT_EQ(SOF_GenRandom(client.handle(), 16, client.Output(), client.Error()), 0)
      << client.ErrorText();
}

std::size_t CopiesAsked(const ServerProcess& server) {
  std::ifstream in(server.SoftHsmConf() + ".copies");
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

ServerOptions CountingCopies() {
  ServerOptions options = TokenOptions();
  options.pkcs11Module = TARSEL_FAILING_MODULE;
  return options;
}

// A session copies the key at its first signature and signs with that copy
// from then on: requests one after another on a connection take one copy.
TEST(TokenKeyCopies, ASessionCopiesTheKeyOnce) {
  ServerProcess server(CountingCopies());
  ASSERT_TRUE(server.Started()) << server.Failure();
  ASSERT_NO_FATAL_FAILURE(SignOnOneSession(server, 20));
  EXPECT_EQ(CopiesAsked(server), 1u);
}

// A key the token will not copy is signed with where it is.
TEST(TokenKeyCopies, AKeyTheTokenWillNotCopySignsInPlace) {
  ServerProcess server(CountingCopies());
  ASSERT_TRUE(server.Started()) << server.Failure();
  WriteTemp(server.DataDir() + "/..", "softhsm2.conf.nocopy", "");
  ASSERT_NO_FATAL_FAILURE(SignOnOneSession(server, 3));
  EXPECT_GE(CopiesAsked(server), 1u) << "the server never asked for a copy";
}

}  // namespace
}  // namespace tarsel::testing
