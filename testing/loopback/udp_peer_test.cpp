#include "testing/loopback/udp_peer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace testing_loopback {
namespace {

// Two peers on free ports: what one sends the other receives, with the
// type-of-service byte it was sent with; nothing waiting is a timeout.
TEST(UdpPeerTest, SendsAndReceivesWithTheTypeOfService) {
  UdpPeer a;
  UdpPeer b;
  ASSERT_TRUE(a.bound());
  ASSERT_TRUE(b.bound());
  EXPECT_NE(0, a.port());
  EXPECT_NE(a.port(), b.port());
  const int tos = 0x28;
  ASSERT_EQ(0, setsockopt(a.fd(), IPPROTO_IP, IP_TOS, &tos, sizeof(tos)));
  EXPECT_EQ(5, a.SendTo(b.port(), std::string("hello")));
  std::string got;
  int got_tos = -1;
  ASSERT_TRUE(b.Receive(&got, &got_tos));
  EXPECT_EQ("hello", got);
  EXPECT_EQ(tos, got_tos);
  EXPECT_FALSE(b.Receive(&got, nullptr, 0));

  UdpPeer taken("127.0.0.1", a.port());  // the port is a's
  EXPECT_FALSE(taken.bound());
  EXPECT_EQ(-1, taken.SendTo(b.port(), std::string("x")));
}

}  // namespace
}  // namespace testing_loopback
