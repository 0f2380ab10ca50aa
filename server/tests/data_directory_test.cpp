// The data directory as init makes it and serve loads it: a start that is
// refused must name the file to fix, and a directory init made must load.
#include "data_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace tarsel::server {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture, and with it a new base_, for each test. Within one test every
// directory needs its own name, since init refuses one that already holds its files.
class DataDirectoryTest : public ::testing::Test {
 protected:
  // A new directory init made, with P-256 keys: the quickest to make.
  std::string Made(const std::string& name) {
    const std::string dir = base_.Path(name);
    const Status made = InitDataDirectory(dir, KeyType::kEc);
    // A failure is recorded but the path is returned all the same, because ASSERT cannot be used
    // in a function that returns a value.
    EXPECT_TRUE(made.ok()) << made.reason;
    return dir;
  }

  const testing::TempDir base_{"tarsel-data-dir"};
};

// The reason the start gives, the served set loaded after the keys; empty
// when both load.
std::string StartFailure(const std::string& dir) {
  // The two loads run in the order a start needs them: the first fills `fixed`, which the second
  // builds on. The first failure ends it, so a single reason comes back.
  auto fixed = std::make_shared<FixedContext>();
  if (Status loaded = LoadDataDirectory(dir, fixed.get()); !loaded.ok()) return loaded.reason;
  CryptoResult<std::shared_ptr<const ServerContext>> served = LoadServedContext(fixed);
  return served.ok() ? std::string() : served.reason;
}

TEST_F(DataDirectoryTest, WhatInitMakesLoadsWithItsTokenAndNoCrls) {
  const std::string dir = Made("data");
  auto fixed = std::make_shared<FixedContext>();
  const Status loaded = LoadDataDirectory(dir, fixed.get());
  ASSERT_TRUE(loaded.ok()) << loaded.reason;
  EXPECT_EQ(fixed->keyType, KeyType::kEc);
  EXPECT_EQ(fixed->dataDir, dir);
  CryptoResult<std::shared_ptr<const ServerContext>> served = LoadServedContext(fixed);
  ASSERT_TRUE(served.ok()) << served.reason;
  std::string token;
  // getline drops the line end, so the 64 counted below are the token's own characters.
  std::getline(std::ifstream(dir + "/" + kTokenFile), token);
  EXPECT_EQ(token.size(), 64u);
  ApplicationToken matched;
  const ServedApplication* opened = ApplicationOfToken(served.value->applications, token, &matched);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->name, "default");
  EXPECT_EQ(opened->families, kEveryFamily);
  EXPECT_EQ(served.value->applications.size(), 1u);
  EXPECT_FALSE(served.value->haveCrls);
  // Pointers are compared here: the served set must share the very context it was given, not hold
  // a copy of it.
  EXPECT_EQ(served.value->fixed, fixed);
}

TEST_F(DataDirectoryTest, InitNeverWritesOverWhatIsThere) {
  const std::string dir = Made("data");
  const Status again = InitDataDirectory(dir, KeyType::kEc);
  ASSERT_FALSE(again.ok());
  // Only the start of the list is fixed, so further file names may follow before the closing words
  // checked below.
  EXPECT_EQ(again.reason.rfind(dir + " already holds root-ca.key, root-ca.pem, sign.pem", 0), 0u)
      << again.reason;
  EXPECT_NE(again.reason.find("; init never overwrites a file"), std::string::npos);
}

TEST_F(DataDirectoryTest, InitRefusesATlsNameBeforeWritingAnything) {
  const std::string dir = base_.Path("data");
  const Status made = InitDataDirectory(dir, KeyType::kEc, nullptr, {"a,b"});
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.reason, "a TLS name may hold no comma or space: \"a,b\"");
  // A bad name has to be caught before the directory is made; otherwise a refused init would leave
  // one behind.
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(DataDirectoryTest, EachBrokenFileRefusesTheStartByName) {
  // Each case does its damage to an otherwise good directory, so the reason can come from that one
  // change. A null field skips its step, and a case may remove without writing, as "missing" does,
  // or write without removing, as "both" does.
  const struct {
    const char* name;
    // Removed first, then `written` made to hold `text`, or the bytes of
    // `copiedFrom`; paths are under the directory.
    const char* removed;
    const char* written;
    const char* text;
    const char* copiedFrom;
    // The reason, the directory written as {}.
    std::string expected;
  } cases[] = {
      {"missing", "sign.pem", nullptr, nullptr, nullptr,
       "the data directory {} is incomplete, it lacks sign.pem"},
      {"both", nullptr, "sign.uri", "pkcs11:object=x\n", nullptr,
       "the data directory {} holds both sign.key and sign.uri; keep one"},
      {"uri", "encrypt.key", "encrypt.uri", "not a uri\n", nullptr, "{}/encrypt.uri: "},
      {"swapped", nullptr, "sign.key", nullptr, "encrypt.key",
       "the key of sign.pem does not belong to it"},
      {"certificate", nullptr, "tsa.pem", "junk\n", nullptr, "no certificate in {}/tsa.pem"},
      {"token", nullptr, "app-token", "\n", nullptr, "{}/app-token holds no token"},
      {"list", nullptr, "applications.json", "{\"applications\": [\n  {\"name\": \"a\",}\n]}\n",
       nullptr, "{}/applications.json: parse error at line 2"},
      {"family", nullptr, "applications.json",
       R"({"applications": [{"name": "a", "allow": ["sing"], "tokens": [{"file": "app-token"}]}]})",
       nullptr, "{}/applications.json: applications[0].allow[0]: unknown family \"sing\""},
      {"listed token", "app-token", nullptr, nullptr, nullptr,
       "the data directory {} is incomplete, it lacks app-token, the token of the application "
       "default"},
      {"trusted", nullptr, "trusted/notes.txt", "junk\n", nullptr,
       "neither certificate nor CRL: {}/trusted/notes.txt"},
      {"folder", nullptr, "crl", "a file\n", nullptr,
       "cannot read the folder {}/crl: Not a directory"},
  };
  for (const auto& c : cases) {
    // Named after the case, so no damage carries over from one case to the next.
    const std::string dir = Made(c.name);
    if (c.removed != nullptr) fs::remove(dir + "/" + c.removed);
    if (c.written != nullptr) {
      const fs::path path = dir + "/" + c.written;
      // Needed for trusted/notes.txt, whose folder may not exist yet; for a file directly in the
      // directory it changes nothing.
      fs::create_directories(path.parent_path());
      std::string text = c.text != nullptr ? c.text : "";
      // The copied bytes are a readable key, so "swapped" is refused for not matching its
      // certificate rather than for being unreadable.
      if (c.copiedFrom != nullptr) text = testing::ReadFile(dir + "/" + c.copiedFrom);
      // Truncating replaces what init wrote instead of adding to it, and the stream closes with
      // the statement, so the load below sees the finished file.
      std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    std::string expected = c.expected;
    // No expected reason holds more than one {}, so one replacement is enough; "swapped" has none
    // and stays as written.
    if (const std::size_t at = expected.find("{}"); at != std::string::npos) {
      expected.replace(at, 2, dir);
    }
    const std::string reason = StartFailure(dir);
    // Comparing the beginning lets "uri" and "list" leave the parser's further detail open. A
    // start that wrongly succeeds gives an empty reason, which fails here too.
    EXPECT_EQ(reason.substr(0, expected.size()), expected) << c.name << ": " << reason;
  }
}

}  // namespace
}  // namespace tarsel::server
