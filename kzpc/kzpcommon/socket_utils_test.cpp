/*
 * Checks the socket helpers against literal addresses, the machine's own interfaces and a listener
 * on loopback. Several output arguments start with marker text, which shows whether a call
 * cleared, replaced or kept them. The connect probe is also checked for leaked descriptors by
 * counting the open ones around it.
 */
#include "kzpc/kzpcommon/socket_utils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/loopback/open_descriptors.h"

namespace {

using testing_loopback::OpenDescriptors;

TEST(SocketUtilsTest, AnnouncedAddressRule) {
  struct Case {
    std::vector<std::string> list;
    int result;
    const char* out;
  } cases[] = {
      {{"127.0.0.1", "192.168.1.20", "10.8.0.3"}, 0, "10.8.0.3"},
      {{"192.168.1.20", "169.254.3.4"}, 0, "192.168.1.20"},
      {{"169.254.3.4", "127.0.0.1"}, -1, ""},
      {{"172.16.0.9", "10.8.0.3"}, 0, "172.16.0.9"},
      {{"19.2.0.1", "192.168.1.1"}, 0, "19.2.0.1"},
      {{}, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // The two failing lists expect an empty text, so the marker proves that a failed pick clears
    // out.
    std::string out = "stale";
    EXPECT_EQ(c.result, pick_announced_ip(c.list, out));
    EXPECT_EQ(c.out, out);
  }
}

TEST(SocketUtilsTest, LocalAddressListSkipsLoopback) {
  std::vector<std::string> all;
  get_local_ip_list_mac("", all);
  for (const std::string& ip : all) EXPECT_NE("127.0.0.1", ip);
  std::vector<std::string> none{"kept"};
  // No IPv4 text begins with "999.", so nothing is added, and the element already there has to
  // survive because results are appended.
  EXPECT_EQ(0, get_local_ip_list_mac("999.", none));
  EXPECT_EQ(1u, none.size());
  std::vector<std::string> with_lo;
  get_local_ip_list_linux("127.", with_lo);  // the ioctl variant keeps loopback
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1"}), with_lo);
}

TEST(SocketUtilsTest, SplitAndFirstPart) {
  EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), split("a..b", '.'));
  EXPECT_EQ((std::vector<std::string>{"a"}), split("a.", '.'));
  EXPECT_TRUE(split("", '.').empty());
  std::string out = "x";
  EXPECT_EQ(0, get_first_part_of_ip("10.1.2.3", out));
  EXPECT_EQ("10", out);
  out = "x";
  EXPECT_EQ(-1, get_first_part_of_ip("10.1.2", out));
  EXPECT_EQ("x", out);
  // The final dot adds no part, so this still counts as four.
  EXPECT_EQ(0, get_first_part_of_ip("10.1.2.3.", out));
}

TEST(SocketUtilsTest, AddressTexts) {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(11222);
  inet_pton(AF_INET, "255.255.255.255", &addr.sin_addr);
  // The 21 characters of the longer text expected below and its closing zero fill this exactly.
  char buf[22];
  EXPECT_STREQ("255.255.255.255:11222", u_addr_to_str(&addr, buf));
  EXPECT_STREQ("255.255.255.255", u_addr_to_str_only_ip(&addr, buf));
  char ip[16] = "untouched";
  EXPECT_STREQ("10.0.0.2", u_domain_to_ip("10.0.0.2", ip));
  // A name that cannot resolve without asking a name server: a 64-character
  // label cannot be put in a query, so the resolver fails before sending one.
  char keep[16] = "untouched";
  EXPECT_EQ(nullptr, u_domain_to_ip(std::string(64, 'a').c_str(), keep));
  EXPECT_STREQ("untouched", keep);
  EXPECT_EQ(nullptr, u_domain_to_ip("", keep));
}

TEST(SocketUtilsTest, ConnectProbe) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is 0, so the system picks a free port, which getsockname reads back below.
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  ASSERT_EQ(0, listen(listener, 4));
  socklen_t len = sizeof(addr);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);

  // Counted with the listener open, hence the expected before - 1 once it has been closed.
  int before = OpenDescriptors();
  EXPECT_EQ(0, connect_timeout("127.0.0.1", port, 2));
  EXPECT_EQ(before, OpenDescriptors());
  close(listener);

  testing::internal::CaptureStdout();
  // Nothing listens on the port any more. The refusal is expected to arrive through select, whose
  // failure line goes to standard output; an immediate connect error would go to standard error
  // and miss the capture.
  EXPECT_EQ(-1, connect_timeout("127.0.0.1", port, 2));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(before - 1, OpenDescriptors());
  EXPECT_NE(std::string::npos, out.find("Connect server timeout")) << out;
}

TEST(SocketUtilsTest, OptionSetters) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(0, socket_nonblock(fd));
  EXPECT_EQ(0, socket_block(fd));
  EXPECT_EQ(0, socket_reuseaddr(fd, 1));
  EXPECT_EQ(0, socket_nodelay(fd, 1));
  EXPECT_EQ(0, socket_solinger(fd, 1));
  EXPECT_EQ(0, socket_cork(fd, 1));
  close(fd);
  // EXPECT_GT(0, x) asks for a negative x: fcntl on a closed descriptor gives -1.
  EXPECT_GT(0, socket_nonblock(fd));
}

}  // namespace
