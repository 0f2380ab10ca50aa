// The PROXY header as HAProxy's send-proxy and send-proxy-v2 send it: each
// good header is read to its last byte and no further, names its client or
// none, and is "more" at every shorter length; each bad one is refused with
// its reason, as soon as the byte that makes it bad is in. And the
// addresses and prefixes --proxy-from takes.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "good_proxy_header.h"
#include "net/address_prefix.h"
#include "net/proxy_header.h"

namespace tarsel::server {
namespace {

// The length 12 has to be given: the fifth byte is a NUL, and a string built from the bare literal
// would end there with only four bytes.
const std::string kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);

// Signature, version and command, family and transport, then `body` with
// its length in network order.
std::string V2(unsigned char command, unsigned char family, const std::string& body) {
  // Callers choose both raw bytes, so a test can build headers that are well formed and ones that
  // are not. In 0x21 the high half is version 2 and the low half the command PROXY; 0x20 is LOCAL.
  std::string header = kV2Signature;
  header += static_cast<char>(command);
  header += static_cast<char>(family);
  // High byte first: a body of 4097 bytes, 0x1001, gives 0x10 and then 0x01. Only 16 bits are
  // kept, so a body above 65535 bytes would be declared with the wrong length.
  header += static_cast<char>(body.size() >> 8);
  header += static_cast<char>(body.size() & 0xFF);
  return header + body;
}

// Taking ints lets a list hold values above 127, such as 0xC6, which a list of signed chars would
// reject as narrowing. Zeros are kept, since each value is appended by itself.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

// 192.0.2.7:40000 to 198.51.100.1:9000.
const std::string kInetAddresses = Bytes({192, 0, 2, 7, 198, 51, 100, 1, 0x9C, 0x40, 0x23, 0x28});
// 2001:db8::7:40000 to 2001:db8::1:9000.
const std::string kInet6Addresses =
    Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}) +
    Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}) +
    Bytes({0x9C, 0x40, 0x23, 0x28});
// An ALPN and a NOOP TLV, as HAProxy may add them.
const std::string kTlvs = Bytes({0x01, 0, 2, 'h', '2', 0x04, 0, 3, 0, 0, 0});

// At 39 characters this is an IPv6 address with no group shortened. Two of them with five-digit
// ports make a TCP6 line of 104 bytes; after UNKNOWN, three letters longer, the same text makes
// exactly 107.
const std::string kFfff6 = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";

std::string ClientOf(const ProxyHeader& header) {
  // A header without a client gives the empty string, which is what the tables write for UNKNOWN,
  // LOCAL and AF_UNSPEC. An IPv6 address gets no brackets, hence 2001:db8::7:40000.
  if (!header.client) return "";
  return header.client->address.to_string() + ":" + std::to_string(header.client->port);
}

TEST(ProxyHeader, ReadsEachGoodHeaderToItsEndAndNeedsMoreAtEveryShorterLength) {
  const testing::GoodProxyHeader cases[] = {
      {"v1 TCP4", "PROXY TCP4 192.0.2.7 198.51.100.1 40000 9000\r\n", "192.0.2.7:40000"},
      {"v1 TCP6", "PROXY TCP6 2001:db8::7 2001:db8::1 40000 9000\r\n", "2001:db8::7:40000"},
      {"v1 TCP6 at its longest", "PROXY TCP6 " + kFfff6 + " " + kFfff6 + " 65535 65535\r\n",
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff:65535"},
      {"v1 TCP4 from port 0", "PROXY TCP4 192.0.2.7 198.51.100.1 0 9000\r\n", "192.0.2.7:0"},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", ""},
      // Whatever follows UNKNOWN is ignored, up to the 107-byte line limit.
      {"v1 UNKNOWN of 107 bytes", "PROXY UNKNOWN " + kFfff6 + " " + kFfff6 + " 65535 65535\r\n",
       ""},
      {"v2 PROXY IPv4", V2(0x21, 0x11, kInetAddresses), "192.0.2.7:40000"},
      {"v2 PROXY IPv6", V2(0x21, 0x21, kInet6Addresses), "2001:db8::7:40000"},
      {"v2 PROXY IPv4 with TLVs", V2(0x21, 0x11, kInetAddresses + kTlvs), "192.0.2.7:40000"},
      {"v2 PROXY IPv6 with TLVs", V2(0x21, 0x21, kInet6Addresses + kTlvs), "2001:db8::7:40000"},
      {"v2 LOCAL", V2(0x20, 0x00, ""), ""},
      // A health check's LOCAL may carry addresses: they are not the client's.
      {"v2 LOCAL with addresses", V2(0x20, 0x11, kInetAddresses), ""},
      {"v2 PROXY AF_UNSPEC", V2(0x21, 0x00, ""), ""},
      {"v2 PROXY AF_UNSPEC with TLVs", V2(0x21, 0x00, kTlvs), ""},
      {"v2 PROXY AF_UNIX", V2(0x21, 0x31, std::string(216, 'a')), ""},
  };
  // The client's first frame right behind the header.
  const std::string next = Bytes({0x1b, 0, 0, 0, 0x5A, 0x5A});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With more bytes behind the header, the size check below shows that reading stops at the
    // header's own end and does not take all it is given.
    const ProxyHeader read = ReadProxyHeader(c.header + next);
    // An assertion, because size and client are only worth comparing once the header is complete;
    // the reason is printed if it was refused instead.
    ASSERT_EQ(read.status, ProxyHeaderStatus::kComplete) << read.reason;
    EXPECT_EQ(read.size, c.header.size());
    EXPECT_EQ(ClientOf(read), c.client);
    // Starts from no bytes at all, which must also ask for more. An IPv4 v2 header with the 11
    // bytes of TLVs is 39 bytes long, so it must still be incomplete at 28, where its addresses
    // end: the declared length decides, not the addresses.
    for (std::size_t size = 0; size < c.header.size(); ++size) {
      const ProxyHeader part = ReadProxyHeader(c.header.substr(0, size));
      ASSERT_EQ(part.status, ProxyHeaderStatus::kNeedMore) << size << " bytes: " << part.reason;
    }
  }
}

TEST(ProxyHeader, RefusesABadHeaderWithItsReasonOnceTheBadByteIsIn) {
  // 14 bytes and 93 more fill the 107-byte limit with no CRLF, so no later byte could make the
  // line good. Cut to 106 and ended by CRLF, it is 108 bytes, one too many.
  const std::string line107 = "PROXY UNKNOWN " + std::string(93, 'a');
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"a frame of the protocol", Bytes({0x1b, 0, 0, 0}), "no PROXY header"},
      {"another protocol's line", "GET / HTTP/1.1\r\n", "no PROXY header"},
      {"v1 signature in lower case", "proxy TCP4", "no PROXY header"},
      {"v2 signature with one byte wrong", V2(0x21, 0x11, kInetAddresses).replace(11, 1, "X"),
       "no PROXY header"},
      {"v1 with 107 bytes and no line end", line107, "v1 line longer than 107 bytes"},
      {"v1 line of 108 bytes", line107.substr(0, 106) + "\r\n", "v1 line longer than 107 bytes"},
      {"v1 ended by a bare LF", "PROXY TCP4 192.0.2.7 198.51.100.1 40000 9000\n",
       "v1 line not ended by CRLF"},
      {"v1 protocol TCP5", "PROXY TCP5 192.0.2.7 198.51.100.1 40000 9000\r\n",
       "v1 protocol is not TCP4, TCP6 or UNKNOWN"},
      {"v1 UNKNOWN run into a word", "PROXY UNKNOWNX\r\n",
       "v1 protocol is not TCP4, TCP6 or UNKNOWN"},
      {"v1 without the protocol", "PROXY \r\n", "v1 protocol is not TCP4, TCP6 or UNKNOWN"},
      {"v1 missing a port", "PROXY TCP4 192.0.2.7 198.51.100.1 40000\r\n",
       "v1 line is not PROTOCOL SOURCE DESTINATION PORT PORT"},
      {"v1 with two spaces", "PROXY TCP4 192.0.2.7  198.51.100.1 40000 9000\r\n",
       "v1 line is not PROTOCOL SOURCE DESTINATION PORT PORT"},
      {"v1 TCP4 with an IPv6 address", "PROXY TCP4 2001:db8::7 198.51.100.1 40000 9000\r\n",
       "v1 address is not IPv4"},
      {"v1 TCP4 with a short address", "PROXY TCP4 192.0.2 198.51.100.1 40000 9000\r\n",
       "v1 address is not IPv4"},
      {"v1 TCP6 with an IPv4 address", "PROXY TCP6 192.0.2.7 2001:db8::1 40000 9000\r\n",
       "v1 address is not IPv6"},
      {"v1 TCP6 with a scope", "PROXY TCP6 fe80::7%eth0 2001:db8::1 40000 9000\r\n",
       "v1 address is not IPv6"},
      {"v1 port above 65535", "PROXY TCP4 192.0.2.7 198.51.100.1 65536 9000\r\n",
       "v1 port is not 0 to 65535"},
      {"v1 negative port", "PROXY TCP4 192.0.2.7 198.51.100.1 40000 -1\r\n",
       "v1 port is not 0 to 65535"},
      // The v2 cases stop at the bad byte: nothing after it is waited for.
      {"v2 version 1", kV2Signature + "\x11", "v2 version is not 2"},
      {"v2 command 2", kV2Signature + "\x22", "v2 command is not LOCAL or PROXY"},
      {"v2 family 4", kV2Signature + "\x21\x41", "v2 address family or transport unknown"},
      {"v2 transport 3", kV2Signature + "\x21\x13", "v2 address family or transport unknown"},
      {"v2 IPv4 datagram", V2(0x21, 0x12, kInetAddresses).substr(0, 16),
       "v2 transport is not a stream"},
      {"v2 IPv4 addresses cut short", V2(0x21, 0x11, kInetAddresses.substr(0, 11)),
       "v2 length 11 too short for its addresses"},
      {"v2 IPv6 with IPv4's length", V2(0x21, 0x21, kInetAddresses),
       "v2 length 12 too short for its addresses"},
      {"v2 length above the bound", V2(0x21, 0x11, std::string(4097, 'a')).substr(0, 16),
       "v2 length 4097 above 4096"},
  };
  // Several v2 entries are cut to the 16 bytes before the body, or end sooner. The refusal of
  // length 4097 must therefore come from the length field alone, with none of the body received.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyHeader read = ReadProxyHeader(c.bytes);
    EXPECT_EQ(read.status, ProxyHeaderStatus::kMalformed);
    EXPECT_EQ(read.reason, c.reason);
    // No client may be left behind even where the source address was good, as in the lines refused
    // for a port of 65536 or -1.
    EXPECT_FALSE(read.client);
  }
}

// The v1 signature counts as whole only with its space, at six bytes, and the v2 one at twelve. A
// shorter piece gives false although more bytes could still complete it, so false does not rule
// out a header.
TEST(ProxyHeader, ASignatureIsSeenOnlyWhole) {
  const struct {
    std::string bytes;
    bool seen;
  } cases[] = {
      {"PROXY TCP4 ", true},
      {"PROXY ", true},
      {"PROXY", false},
      {kV2Signature, true},
      {kV2Signature.substr(0, 11), false},
      {Bytes({0x1b, 0, 0, 0, 0x5A, 0x5A, 0, 0, 0, 0, 0, 0}), false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BeginsWithProxySignature(c.bytes), c.seen) << c.bytes;
  }
}

Ipv6Bytes Ipv6(const char* text) {
  // Zeroed first, so the function returns defined bytes even if the text does not parse. The
  // failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  Ipv6Bytes bytes{};
  EXPECT_EQ(::inet_pton(AF_INET6, text, bytes.data()), 1) << text;
  return bytes;
}

TEST(AddressPrefix, HoldsTheAddressesOfItsLeadingBitsInEitherFamily) {
  const struct {
    const char* prefix;
    // IPv4 as it is mapped into IPv6.
    const char* address;
    bool held;
  } cases[] = {
      {"127.0.0.1", "::ffff:127.0.0.1", true},
      {"127.0.0.1", "::ffff:127.0.0.2", false},
      {"10.0.0.0/8", "::ffff:10.255.1.2", true},
      {"10.0.0.0/8", "::ffff:11.0.0.1", false},
      {"192.168.1.128/25", "::ffff:192.168.1.200", true},
      {"192.168.1.128/25", "::ffff:192.168.1.100", false},
      {"0.0.0.0/0", "::ffff:203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"2001:db8::/32", "2001:db8:ffff::5", true},
      {"2001:db8::/32", "2001:db9::5", false},
      {"2001:db8::1", "2001:db8::1", true},
      {"2001:db8::1", "2001:db8::2", false},
      {"::/0", "::ffff:10.0.0.1", true},
      {"::ffff:10.0.0.0/104", "::ffff:10.9.9.9", true},
  };
  for (const auto& c : cases) {
    const auto prefix = ParseAddressPrefix(c.prefix);
    // Must stop the test here, as the next line dereferences the result.
    ASSERT_TRUE(prefix) << c.prefix;
    EXPECT_EQ(PrefixHolds(*prefix, Ipv6(c.address)), c.held) << c.prefix << " " << c.address;
  }
}

TEST(AddressPrefix, RefusesWhatIsNotAnAddressOrAPrefixThatMeansWhatItSays) {
  for (const char* text :
       {"", "localhost", "10.0.0", "10.0.0.0/", "10.0.0.0/33", "::/129", "10.0.0.0/8/8",
        "10.0.0.0/-1", "10.0.0.0/ 8", "10.0.0.1/8", "2001:db8::1/32", "fe80::1%eth0"}) {
    EXPECT_FALSE(ParseAddressPrefix(text)) << text;
  }
}

}  // namespace
}  // namespace tarsel::server
