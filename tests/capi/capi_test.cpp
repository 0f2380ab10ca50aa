// The C interface of libtarsel against a started tarsel-server: answers of
// exact length in the library's memory, failures with code, origin and
// UTF-8 text, inputs refused before anything is sent, and the pool.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "TarselServer_c.h"
#include "operation_session.h"
#include "support/server_fixture.h"
#include "tarsel/tarsel.h"

namespace tarsel::testing {
namespace {

// Lets a unique_ptr own an error. The deleter runs only for a non-null pointer, so a successful
// call, which returns null, needs no special case.
struct ErrorFree {
  void operator()(tarsel_error* error) const { tarsel_error_free(error); }
};
using Failure = std::unique_ptr<tarsel_error, ErrorFree>;

// Checks that the reported length agrees with the terminating NUL. The length starts at -1, which
// becomes the largest size_t in the comparison, so a call that never set it is noticed; a NUL
// inside the text would show as a shorter strlen.
std::string TextOf(const tarsel_error* error) {
  int64_t length = -1;
  const char* text = tarsel_error_text(error, &length);
  EXPECT_EQ(std::strlen(text), static_cast<std::size_t>(length));
  return std::string(text, static_cast<std::size_t>(length));
}

// Takes ownership of the error and expects none. `failure` still holds the error while the message
// is built, so reading it through the raw pointer is valid. The ASSERT leaves only this function:
// the calling test records the failure and goes on.
void Ok(tarsel_error* error) {
  const Failure failure(error);
  ASSERT_EQ(failure, nullptr) << tarsel_error_code(error) << " " << TextOf(error);
}

// Takes an answer out of the library's memory, checking the NUL after it.
class Answer {
 public:
  ~Answer() { tarsel_free(data_); }
  unsigned char** data() { return &data_; }
  int64_t* length() { return &length_; }
  // Copies the bytes by their reported length, so NULs inside the answer survive. The library's
  // buffer stays with this object until its destructor frees it.
  std::string Take() const {
    EXPECT_NE(data_, nullptr);
    EXPECT_EQ(data_[length_], '\0');
    return std::string(reinterpret_cast<const char*>(data_), static_cast<std::size_t>(length_));
  }

 private:
  unsigned char* data_ = nullptr;
  int64_t length_ = -1;
};

// Gives null when the open failed, since Ok does not stop its caller; the fixture therefore checks
// the pointer again.
tarsel_client* Open(const std::string& address, const std::string& token) {
  tarsel_client* client = nullptr;
  Ok(tarsel_open(address.data(), static_cast<int64_t>(address.size()), token.data(),
                 static_cast<int64_t>(token.size()), 5, &client));
  return client;
}

// The count is needed: built from the literal alone, the string would end at the first NUL and
// hold 4 bytes instead of 4 + 1 + 3 = 8.
const std::string kData("with\0nul", 8);

class CInterface : public ::testing::Test {
 protected:
  // The server has to be running before its address and token are of use. A fatal failure here
  // keeps the test body from running with no client.
  void SetUp() override {
    ASSERT_TRUE(server_.Started()) << server_.Failure();
    client_ = Open(server_.Address(), server_.Token());
    ASSERT_NE(client_, nullptr);
  }
  // Runs before the fixture's members are destroyed, so the client is closed while the server
  // object still exists.
  void TearDown() override { tarsel_close(client_); }

  std::string Certificate(int selector) {
    Answer certificate;
    Ok(tarsel_get_server_certificate(client_, selector, certificate.data(), certificate.length()));
    return certificate.Take();
  }

  // Asks for 16, but callers pass on the size of the answer they got and not that number.
  std::string Key() {
    Answer key;
    Ok(tarsel_gen_random(client_, 16, key.data(), key.length()));
    return key.Take();
  }

  ServerProcess server_;
  tarsel_client* client_ = nullptr;
};

// Signs and verifies, then encrypts and decrypts, feeding each answer into the next call by its
// reported length. A length off by one anywhere would spoil a later step.
TEST_F(CInterface, AnswersComeWithTheirExactLength) {
  const std::string certificate = Certificate(1);
  Answer signature;
  // The 8 covers the whole of kData, the NUL included; a length found with strlen would sign only
  // "with".
  Ok(tarsel_sign_data(client_, kData.data(), 8, signature.data(), signature.length()));
  const std::string signed_ = signature.Take();
  Ok(tarsel_verify_signed_data(client_, certificate.data(),
                               static_cast<int64_t>(certificate.size()), kData.data(), 8,
                               signed_.data(), static_cast<int64_t>(signed_.size())));

  // Bytes answers keep their NULs and lose only the server's trailing one.
  const std::string key = Key();
  Answer sealed, opened;
  Ok(tarsel_encrypt_data(client_, key.data(), static_cast<int64_t>(key.size()), kData.data(), 8,
                         sealed.data(), sealed.length()));
  const std::string sealedBytes = sealed.Take();
  Ok(tarsel_decrypt_data(client_, key.data(), static_cast<int64_t>(key.size()), sealedBytes.data(),
                         static_cast<int64_t>(sealedBytes.size()), opened.data(), opened.length()));
  EXPECT_EQ(opened.Take(), kData);
}

TEST_F(CInterface, FilesGoByTheirPaths) {
  TempDir dir;
  // 8 bytes of kData and 5000 zeros make a file of 5008 bytes, in which treating the content as
  // text would lose nearly everything.
  const std::string plain = dir.Write("plain", kData + std::string(5000, '\0'));
  const std::string sealed = dir.Path("sealed"), opened = dir.Path("opened");
  const std::string key = Key();
  Ok(tarsel_encrypt_file(client_, key.data(), static_cast<int64_t>(key.size()), plain.data(),
                         static_cast<int64_t>(plain.size()), sealed.data(),
                         static_cast<int64_t>(sealed.size())));
  Ok(tarsel_decrypt_file(client_, key.data(), static_cast<int64_t>(key.size()), sealed.data(),
                         static_cast<int64_t>(sealed.size()), opened.data(),
                         static_cast<int64_t>(opened.size())));
  // Compared inside EXPECT_TRUE so that a mismatch does not print both files, as EXPECT_EQ would.
  EXPECT_TRUE(ReadFile(opened) == ReadFile(plain));
}

TEST_F(CInterface, AServerRefusalKeepsTheServersCodeAndText) {
  const std::string certificate = Certificate(1);
  // Pointers and lengths are all well formed, 20 being the length of the signature argument, so
  // the request passes the local checks and it is the server that refuses it.
  const Failure refused(tarsel_verify_signed_data(client_, certificate.data(),
                                                  static_cast<int64_t>(certificate.size()), "a", 1,
                                                  "bm90IGEgc2lnbmF0dXJl", 20));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(tarsel_error_from_server(refused.get()), 1);
  EXPECT_GT(tarsel_error_code(refused.get()), 0);
  EXPECT_FALSE(TextOf(refused.get()).empty());
  // The connection stays usable after a refusal.
  EXPECT_FALSE(Certificate(1).empty());
}

TEST_F(CInterface, InputsItCannotReadAreRefusedAsTheLibrarys) {
  Answer answer;
  struct Case {
    const char* name;
    tarsel_error* error;
    int code;
  };
  // The calls run here, in order, while the array is being filled; the loop below only examines
  // the errors they returned. Each row has a single thing wrong, so its code can be traced to that
  // one input.
  const Case cases[] = {
      {"no client", tarsel_sign_data(nullptr, "a", 1, answer.data(), answer.length()),
       RC_NULL_HANDLE},
      {"no data for a length",
       tarsel_sign_data(client_, nullptr, 3, answer.data(), answer.length()), RC_BAD_ARGUMENT},
      {"negative length", tarsel_sign_data(client_, "a", -1, answer.data(), answer.length()),
       RC_BAD_ARGUMENT},
      {"nowhere for the answer", tarsel_sign_data(client_, "a", 1, nullptr, answer.length()),
       RC_BAD_ARGUMENT},
      {"random of no length", tarsel_gen_random(client_, 0, answer.data(), answer.length()),
       RC_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    // Takes over the row's error, which is freed at the end of each pass.
    const Failure failure(c.error);
    ASSERT_NE(failure, nullptr) << c.name;
    EXPECT_EQ(tarsel_error_code(failure.get()), c.code) << c.name;
    EXPECT_EQ(tarsel_error_from_server(failure.get()), 0) << c.name;
    EXPECT_FALSE(TextOf(failure.get()).empty()) << c.name;
  }
  // An empty input is a pointer that may be NULL.
  Ok(tarsel_sign_data(client_, nullptr, 0, answer.data(), answer.length()));
}

TEST_F(CInterface, OpenFailsForAWrongTokenAndAnUnreachableServer) {
  tarsel_client* client = nullptr;
  // One character more than the real token, so the address is right and only the token can be at
  // fault.
  const std::string wrongToken = server_.Token() + "x";
  const std::string address = server_.Address();
  const Failure refused(tarsel_open(address.data(), static_cast<int64_t>(address.size()),
                                    wrongToken.data(), static_cast<int64_t>(wrongToken.size()), 5,
                                    &client));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(tarsel_error_from_server(refused.get()), 1);
  // Looks for the server's own words inside the text, which shows that they reach the caller as
  // UTF-8.
  EXPECT_NE(TextOf(refused.get()).find("应用令牌不正确"), std::string::npos);
  EXPECT_EQ(client, nullptr);

  const std::string closedPort = "127.0.0.1:1";
  const Failure unreachable(tarsel_open(closedPort.data(), 11, "t", 1, 5, &client));
  ASSERT_NE(unreachable, nullptr);
  EXPECT_EQ(tarsel_error_code(unreachable.get()), RC_CONNECT);
  EXPECT_EQ(tarsel_error_from_server(unreachable.get()), 0);
}

TEST_F(CInterface, APoolLendsBoundedClientsThatCloseBackIntoIt) {
  const std::string address = server_.Address(), token = server_.Token();
  tarsel_pool* pool = nullptr;
  // A pool of one connection, so a single borrowed client is enough to exhaust it.
  Ok(tarsel_pool_open(address.data(), static_cast<int64_t>(address.size()), token.data(),
                      static_cast<int64_t>(token.size()), 1, 200, 5, &pool));
  tarsel_client* first = nullptr;
  Ok(tarsel_pool_borrow(pool, &first));
  tarsel_client* second = nullptr;
  // `first` is still out, so this borrow ends in a time-out and must leave `second` null.
  const Failure exhausted(tarsel_pool_borrow(pool, &second));
  ASSERT_NE(exhausted, nullptr);
  EXPECT_EQ(tarsel_error_code(exhausted.get()), RC_TIMEOUT);
  EXPECT_EQ(second, nullptr);

  // Closing a borrowed client hands its place back. Without that, the next borrow would time out
  // just as the last one did.
  tarsel_close(first);
  Ok(tarsel_pool_borrow(pool, &second));
  // A borrowed client outlives its pool.
  tarsel_pool_close(pool);
  Answer random;
  Ok(tarsel_gen_random(second, 16, random.data(), random.length()));
  EXPECT_FALSE(random.Take().empty());
  tarsel_close(second);
}

// Needs no server and so no fixture: the refusals are expected before any connection matters. An
// open that slipped past its argument check would fail with another code, not RC_BAD_ARGUMENT.
TEST(CInterfaceHandles, OpeningsRefuseWhatTheyCannotUseAsTheLibrarys) {
  const std::string address = "127.0.0.1:1";
  const auto length = static_cast<int64_t>(address.size());
  tarsel_client* client = nullptr;
  tarsel_pool* pool = nullptr;
  struct Case {
    const char* name;
    tarsel_error* error;
    int code;
  };
  const Case cases[] = {
      {"open with nowhere for the client", tarsel_open(address.data(), length, "t", 1, 5, nullptr),
       RC_BAD_ARGUMENT},
      {"open with a negative length", tarsel_open(address.data(), -1, "t", 1, 5, &client),
       RC_BAD_ARGUMENT},
      {"pool with nowhere for the pool",
       tarsel_pool_open(address.data(), length, "t", 1, 1, 0, 5, nullptr), RC_BAD_ARGUMENT},
      {"pool with no token for a length",
       tarsel_pool_open(address.data(), length, nullptr, 1, 1, 0, 5, &pool), RC_BAD_ARGUMENT},
      // Refused by the pool itself rather than by the C layer's checks.
      {"pool of no connections", tarsel_pool_open(address.data(), length, "t", 1, 0, 0, 5, &pool),
       RC_BAD_ARGUMENT},
      {"borrow from no pool", tarsel_pool_borrow(nullptr, &client), RC_NULL_HANDLE},
  };
  std::string badArgumentText;
  for (const Case& c : cases) {
    const Failure failure(c.error);
    ASSERT_NE(failure, nullptr) << c.name;
    EXPECT_EQ(tarsel_error_code(failure.get()), c.code) << c.name;
    EXPECT_EQ(tarsel_error_from_server(failure.get()), 0) << c.name;
    const std::string text = TextOf(failure.get());
    EXPECT_FALSE(text.empty()) << c.name;
    // Every layer gives one code the same text.
    if (c.code == RC_BAD_ARGUMENT) {
      // The first bad-argument text becomes the reference for the later ones, including that from
      // the pool's own check. The null-handle row has a different code and is left out of the
      // comparison.
      if (badArgumentText.empty()) badArgumentText = text;
      EXPECT_EQ(text, badArgumentText) << c.name;
    }
  }
  // The refused calls shared these two variables. Both must still be null, so a caller has nothing
  // to close after a failure.
  EXPECT_EQ(client, nullptr);
  EXPECT_EQ(pool, nullptr);
}

}  // namespace
}  // namespace tarsel::testing
