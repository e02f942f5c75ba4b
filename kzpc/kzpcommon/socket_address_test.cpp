/*
 * Checks address values by sending them through text and socket structures and comparing what
 * comes back, including the inputs that must be refused or ignored. Later tests cover the IP
 * helpers that the address class builds on: range predicates, ordering, masks and precedence. The
 * tests share no state, and expected values are written out as literals. No test needs a network
 * or a name lookup.
 */
#include "kzpc/kzpcommon/socket_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/un.h>

#include <cstring>

namespace {

// A bad literal is reported with its text but does not stop the test; the caller then goes on with
// whatever ip holds.
IPAddress Ip(const char* text) {
  IPAddress ip;
  EXPECT_TRUE(IPFromString(text, &ip)) << text;
  return ip;
}

TEST(SocketAddressTest, LiteralIPv4RoundTripsThroughSockAddr) {
  SocketAddress addr;
  addr.SetIP("192.168.1.20");
  addr.SetPort(11222);
  EXPECT_TRUE(addr.literal());
  EXPECT_EQ(AF_INET, addr.family());
  EXPECT_EQ("192.168.1.20:11222", addr.ToString());
  sockaddr_storage storage;
  ASSERT_EQ(16u, addr.ToSockAddrStorage(&storage));
  // Looks at raw bytes so that the result does not depend on the host's byte order: 11222 is
  // 0x2BD6, and the high byte must come first.
  const unsigned char* port = reinterpret_cast<const unsigned char*>(&reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  EXPECT_EQ(0x2B, port[0]);
  EXPECT_EQ(0xD6, port[1]);

  SocketAddress back;
  ASSERT_TRUE(SocketAddressFromSockAddrStorage(storage, &back));
  EXPECT_EQ("192.168.1.20:11222", back.ToString());
  // The structure carries no text, so the address read back is neither literal nor named. It still
  // equals the original, because names are ignored for a specific IP.
  EXPECT_FALSE(back.literal());
  EXPECT_TRUE(back.hostname().empty());
  EXPECT_EQ(back, addr);
}

TEST(SocketAddressTest, NonLiteralHostAndPortLimits) {
  SocketAddress addr("box", 11222);
  EXPECT_FALSE(addr.literal());
  EXPECT_EQ(AF_UNSPEC, addr.family());
  EXPECT_TRUE(addr.IsUnresolvedIP());
  EXPECT_EQ("box:11222", addr.ToString());
  sockaddr_storage storage;
  EXPECT_EQ(0u, addr.ToSockAddrStorage(&storage));
  // Both values are out of range, one on each side, and the earlier port must survive them.
  addr.SetPort(70000);
  addr.SetPort(-1);
  EXPECT_EQ(11222, addr.port());
}

TEST(SocketAddressTest, IPv6PrintsInBracketsAndKeepsScope) {
  SocketAddress addr("fe80::1", 80);
  EXPECT_EQ("[fe80::1]:80", addr.ToString());
  sockaddr_storage storage;
  EXPECT_EQ(28u, addr.ToSockAddrStorage(&storage));
  // The scope is written by hand since addr has scope 0; reading it back must preserve 3 without
  // changing the printed form.
  reinterpret_cast<sockaddr_in6*>(&storage)->sin6_scope_id = 3;
  SocketAddress back;
  ASSERT_TRUE(SocketAddressFromSockAddrStorage(storage, &back));
  EXPECT_EQ(3, back.scope_id());
  EXPECT_EQ("[fe80::1]:80", back.ToString());
}

TEST(SocketAddressTest, FromSockAddrStorageRejectsOtherFamilies) {
  sockaddr_storage storage;
  memset(&storage, 0, sizeof(storage));
  storage.ss_family = AF_UNIX;
  // Starts from a filled address so that an unwanted write on failure would show.
  SocketAddress out("10.0.0.2", 5);
  EXPECT_FALSE(SocketAddressFromSockAddrStorage(storage, &out));
  EXPECT_EQ("10.0.0.2:5", out.ToString());
  EXPECT_FALSE(SocketAddressFromSockAddrStorage(storage, nullptr));
}

TEST(SocketAddressTest, FromString) {
  // For rows with ok false, the expected text is not compared.
  struct Case {
    const char* text;
    bool ok;
    const char* expected;
  } cases[] = {
      {"10.0.0.2:11222", true, "10.0.0.2:11222"}, {"[::1]:80", true, "[::1]:80"}, {"[::1]80", false, ""},
      {"box", false, ""},                         {"", false, ""},             {"box:7", true, "box:7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SocketAddress addr;
    EXPECT_EQ(c.ok, addr.FromString(c.text));
    if (c.ok) {
      EXPECT_EQ(c.expected, addr.ToString());
    }
  }
  SocketAddress untouched("1.2.3.4", 9);
  EXPECT_TRUE(untouched.FromString("[::1"));  // no closing bracket: nothing changes
  EXPECT_EQ("1.2.3.4:9", untouched.ToString());
}

TEST(SocketAddressTest, StaticConversions) {
  uint32_t ip = 0;
  EXPECT_TRUE(SocketAddress::StringToIP("10.0.0.2", &ip));
  // The integer is in host order, with the first octet highest: 10 is 0x0A and the final 2 is the
  // lowest byte.
  EXPECT_EQ(0x0A000002u, ip);
  EXPECT_EQ("10.0.0.2", SocketAddress::IPToString(ip));
  EXPECT_EQ(0u, SocketAddress::StringToIP("nope"));
  // The cast picks the IPAddress overload; a bare nullptr would be ambiguous with the uint32_t
  // one.
  EXPECT_TRUE(SocketAddress::StringToIP("::1", static_cast<IPAddress*>(nullptr)));
  EXPECT_EQ("0.0.0.0:0", EmptySocketAddressWithFamily(AF_INET).ToString());
  EXPECT_EQ("[::]:0", EmptySocketAddressWithFamily(AF_INET6).ToString());
  // Even "localhost" stays unresolved, as construction only parses literals.
  EXPECT_TRUE(SocketAddress("localhost", 1).IsUnresolvedIP());
}

TEST(IPAddressTest, Predicates) {
  EXPECT_FALSE(IPIsLoopback(Ip("127.0.0.2")));
  EXPECT_TRUE(IPIsPrivate(Ip("127.0.0.2")));
  EXPECT_TRUE(IPIsLoopback(Ip("::1")));
  struct Case {
    const char* ip;
    bool priv;
  } cases[] = {{"10.1.2.3", true},    {"172.16.0.1", true}, {"172.32.0.1", false}, {"192.168.9.9", true},
               {"169.254.3.4", true}, {"8.8.8.8", false},   {"fe80::5", true},     {"2001:db8::1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(c.priv, IPIsPrivate(Ip(c.ip)));
  }
  EXPECT_TRUE(IPIsV4Mapped(Ip("::ffff:1.2.3.4")));
  // Normalized and AsIPv6Address undo each other for a mapped IPv4 address.
  EXPECT_EQ(Ip("1.2.3.4"), Ip("::ffff:1.2.3.4").Normalized());
  EXPECT_EQ(Ip("::ffff:1.2.3.4"), Ip("1.2.3.4").AsIPv6Address());
  EXPECT_TRUE(IPIsAny(Ip("0.0.0.0")));
  EXPECT_TRUE(IPIsTeredo(Ip("2001:0:1::1")));
  EXPECT_TRUE(IPIs6To4(Ip("2002::1")));
  EXPECT_TRUE(IPIsULA(Ip("fd00::1")));
  EXPECT_TRUE(IPIsSiteLocal(Ip("fec0::1")));
}

TEST(IPAddressTest, OrderingMasksAndPrecedence) {
  // Family decides first: unspecified sorts before IPv4 and IPv4 before IPv6. Values are compared
  // within a family.
  EXPECT_TRUE(IPAddress() < Ip("1.1.1.1"));
  EXPECT_TRUE(Ip("1.1.1.1") < Ip("::1"));
  EXPECT_TRUE(Ip("1.1.1.1") < Ip("1.1.1.2"));
  EXPECT_TRUE(Ip("1.1.1.2") > Ip("1.1.1.1"));
  EXPECT_EQ(IPAddress(), IPAddress());
  EXPECT_EQ(24, CountIPMaskBits(Ip("255.255.255.0")));
  EXPECT_EQ(0, CountIPMaskBits(Ip("0.0.0.0")));
  // Four full groups of 16 bits give 64.
  EXPECT_EQ(64, CountIPMaskBits(Ip("ffff:ffff:ffff:ffff::")));
  // Keeping 16 bits leaves 10.1 and zeroes the last two octets. A length of 0 clears everything,
  // 40 exceeds the 32 bits and changes nothing, and a negative length gives an unspecified
  // address.
  EXPECT_EQ(Ip("10.1.0.0"), TruncateIP(Ip("10.1.2.3"), 16));
  EXPECT_EQ(Ip("0.0.0.0"), TruncateIP(Ip("10.1.2.3"), 0));
  EXPECT_EQ(Ip("10.1.2.3"), TruncateIP(Ip("10.1.2.3"), 40));
  EXPECT_EQ(AF_UNSPEC, TruncateIP(Ip("10.1.2.3"), -1).family());
  EXPECT_EQ(Ip("fe80::"), TruncateIP(Ip("fe80::1"), 64));
  // IPv6 loopback ranks highest of the three, then the ordinary IPv6 address, then IPv4.
  EXPECT_EQ(30, IPAddressPrecedence(Ip("1.2.3.4")));
  EXPECT_EQ(60, IPAddressPrecedence(Ip("::1")));
  EXPECT_EQ(40, IPAddressPrecedence(Ip("2a00::1")));
  EXPECT_EQ("", IPAddress().ToString());
}

}  // namespace
