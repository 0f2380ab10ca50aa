#include "crypto/signature.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "result_codes.h"

namespace tarsel::server {
namespace {

EvpPkeyPtr NewKey(KeyType type) {
  CryptoResult<EvpPkeyPtr> key = GenerateKey(type);
  EXPECT_TRUE(key.ok()) << key.reason;
  return std::move(key.value);
}

void ExpectSignsFor(EVP_PKEY* key, SignMethod method, const std::string& data) {
  const TextResult signature = SignBytes(key, method, data);
  ASSERT_EQ(signature.code, kRcOk) << signature.reason;
  EXPECT_EQ(VerifyBytes(key, method, data, signature.value).code, kRcOk);
  EXPECT_EQ(VerifyBytes(key, method, data + "!", signature.value).code, kRcSignatureMismatch);
}

// A thread keeps what it prepared for the last key: switching keys and
// methods on one thread must never sign with the wrong one.
TEST(SignBytes, EachSignatureIsByTheKeyAndMethodAskedFor) {
  struct Case {
    KeyType type;
    SignMethod method;
  };
  const Case cases[] = {{KeyType::kRsa, SignMethod::kSha256WithRsa},
                        {KeyType::kEc, SignMethod::kSha256WithEcdsa},
                        {KeyType::kSm2, SignMethod::kSm3WithSm2},
                        {KeyType::kEc, SignMethod::kSha256WithEcdsa}};
  std::vector<EvpPkeyPtr> keys;
  for (const Case& row : cases) keys.push_back(NewKey(row.type));
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(i);
      ExpectSignsFor(keys[i].get(), cases[i].method, "data " + std::to_string(pass));
    }
  }
  EXPECT_EQ(SignBytes(keys[0].get(), SignMethod::kSha256WithEcdsa, "x").code,
            kRcSignMethodNotForKey);
  EXPECT_EQ(SignBytes(keys[1].get(), SignMethod::kSm3WithSm2, "x").code, kRcSignMethodNotForKey);
}

// A key freed after signing and a new one made in its place: the new one's
// signatures must be its own, whatever address it gets.
TEST(SignBytes, AKeyMadeAfterAnotherWasFreedSignsWithItself) {
  for (int round = 0; round < 3; ++round) {
    EvpPkeyPtr key = NewKey(KeyType::kEc);
    ExpectSignsFor(key.get(), SignMethod::kSha256WithEcdsa, "round " + std::to_string(round));
  }
}

TEST(SignBytes, ThreadsSharingOneKeyAllSignWithIt) {
  EvpPkeyPtr key = NewKey(KeyType::kRsa);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&key, t] {
      for (int i = 0; i < 3; ++i) {
        ExpectSignsFor(key.get(), SignMethod::kSha256WithRsa, std::to_string(t * 10 + i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace tarsel::server
