// Server address texts: where the host starts and ends, how the port reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/server_address.h"

namespace tarsel {
namespace {

// Runs tables of address texts through a lenient and a strict parser, both with the same
// signature, so that one checker serves the two. A row gives the text, whether the parser takes
// it, and the host and port it must yield; the last two are compared only on accepted rows, so the
// "" and 0 of a refused row are filler. The TLS test has a table of its own, because it also reads
// the tls flag.
struct Case {
  std::string text;
  bool accepted;
  std::string host;
  int port;
};

// A wrong verdict ends the whole table, since ASSERT_EQ returns from this helper; a wrong host or
// port is recorded and the next row still runs.
void ExpectParses(bool (*parse)(const char*, ServerAddress*), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Made anew and zeroed for each row, so that a value left by the row before cannot pass for a
    // parsed one.
    ServerAddress address{};
    ASSERT_EQ(parse(c.text.c_str(), &address), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(std::string(address.host), c.host);
    EXPECT_EQ(address.port, c.port);
  }
}

TEST(ServerAddressTest, Table) {
  // The longest host taken is 63 bytes: one more "h" is refused. A prefix or brackets don't count
  // towards it, so "[" + longest + "]:1" still passes.
  const std::string longest(63, 'h');
  const std::vector<Case> cases = {
      {"127.0.0.1:9000", true, "127.0.0.1", 9000},
      {"http://127.0.0.1:9000/", true, "127.0.0.1", 9000},
      {"xhttp://127.0.0.1:9000", true, "127.0.0.1", 9000},
      // The prefix is found anywhere, and only its first occurrence counts.
      {"a:1http://b:2", true, "b", 2},
      {"http://http://h:5", true, "http", 0},
      {"127.0.0.1", false, "", 0},
      {"http://127.0.0.1", false, "", 0},
      {"", false, "", 0},
      {":80", true, "", 80},
      {"h:", true, "h", 0},
      {"h:abc", true, "h", 0},
      {"h: \t42x", true, "h", 42},
      {"h:+7", true, "h", 7},
      {"h:-5", true, "h", -5},
      {"h:70000", true, "h", 70000},
      {"a:b:c", true, "a", 0},
      {"name.example:443", true, "name.example", 443},
      {longest + ":1", true, longest, 1},
      {longest + "h:1", false, "", 0},
      {"http://" + longest + "h:1", false, "", 0},
      // Brackets hold an IPv6 host; without "]:" a bracket is a host byte.
      {"[::1]:9000", true, "::1", 9000},
      {"http://[fe80::1%eth0]:8x", true, "fe80::1%eth0", 8},
      {"[::1]", true, "[", 0},
      {"[::1]x:5", true, "[", 0},
      {"[]:5", true, "", 5},
      {"[" + longest + "]:1", true, longest, 1},
      {"[" + longest + "h]:1", false, "", 0},
  };
  ExpectParses(ParseServerAddress, cases);
}

TEST(ServerAddressTest, StrictTable) {
  const std::string longest(63, 'h');
  // Here the port must be plain digits from 1 to 65535 and the host must not be empty. "h:+7" and
  // "h:70000" pass the lenient table, while "h:+9000" and "h:65536" are refused here. A host with
  // colons needs brackets.
  const std::vector<Case> cases = {
      {"127.0.0.1:9000", true, "127.0.0.1", 9000},
      {"http://localhost:1", true, "localhost", 1},
      {"[::1]:65535", true, "::1", 65535},
      {longest + ":1", true, longest, 1},
      {"h:0", false, "", 0},
      {"h:65536", false, "", 0},
      {"h:99999999999999999999", false, "", 0},
      {"h:9000abc", false, "", 0},
      {"h: 9000", false, "", 0},
      {"h:+9000", false, "", 0},
      {"h:", false, "", 0},
      {":9000", false, "", 0},
      {"[]:9000", false, "", 0},
      {"[::1]", false, "", 0},
      {"::1:9000", false, "", 0},
      {"a:b:1", false, "", 0},
      {"http://h:1/", false, "", 0},
      {"xhttp://h:1", false, "", 0},
      {longest + "h:1", false, "", 0},
  };
  ExpectParses(ParseStrictServerAddress, cases);
}

// Only "tls://" at the very start asks for TLS; the rest reads as before.
TEST(ServerAddressTest, ATlsPrefixAtTheStartChoosesTls) {
  const struct {
    const char* text;
    bool tls;
    const char* host;
    int port;
  } cases[] = {
      {"tls://127.0.0.1:9443", true, "127.0.0.1", 9443},
      {"tls://localhost:1", true, "localhost", 1},
      {"tls://http://h:5", true, "h", 5},
      {"127.0.0.1:9000", false, "127.0.0.1", 9000},
      {"TLS://h:1", false, "TLS", 0},
      {"xtls://h:1", false, "xtls", 0},
      {"http://tls://h:1", false, "tls", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ServerAddress address{};
    ASSERT_TRUE(ParseServerAddress(c.text, &address));
    EXPECT_EQ(address.tls, c.tls);
    EXPECT_EQ(std::string(address.host), c.host);
    EXPECT_EQ(address.port, c.port);
  }
  ServerAddress address{};
  EXPECT_FALSE(ParseServerAddress("tls://127.0.0.1", &address));
}

}  // namespace
}  // namespace tarsel
