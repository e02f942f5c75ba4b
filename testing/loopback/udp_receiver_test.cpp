#include "testing/loopback/udp_receiver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "testing/loopback/udp_peer.h"

namespace testing_loopback {
namespace {

std::string Rtp(uint8_t type, uint32_t timestamp) {
  std::string p(12, '\0');
  p[0] = static_cast<char>(0x80);
  p[1] = static_cast<char>(type);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<char>(timestamp >> (24 - 8 * i));
  return p + "payload";
}

// Pictures are the distinct RTP timestamps of what arrived: several packets
// of one picture, RTCP and stray bytes add none; a wait that cannot be met
// ends at its deadline.
TEST(UdpReceiverTest, CountsPicturesAndWaitsUntilADeadline) {
  UdpReceiver receiver("127.0.0.1", 0);
  ASSERT_TRUE(receiver.bound());
  UdpPeer box;
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  ASSERT_EQ(0, getsockname(receiver.fd(), reinterpret_cast<sockaddr*>(&local), &length));
  const uint16_t port = ntohs(local.sin_port);
  for (const std::string& d : {Rtp(96, 3000), Rtp(96 | 0x80, 3000), Rtp(125, 6000), Rtp(200, 9000),
                               std::string("junk")}) {
    ASSERT_EQ(static_cast<int>(d.size()), box.SendTo(port, d));
  }
  ASSERT_TRUE(receiver.WaitFor(5, 10000));
  EXPECT_EQ(2u, receiver.Pictures());
  EXPECT_TRUE(receiver.WaitForPictures(2, 0));
  EXPECT_FALSE(receiver.WaitForPictures(3, 50));
  ASSERT_EQ(5u, receiver.packets.size());
  EXPECT_EQ("junk", std::string(receiver.packets[4].bytes.begin(), receiver.packets[4].bytes.end()));
  EXPECT_LE(receiver.packets[0].arrival, receiver.packets[4].arrival);

  // The arrival time is when the datagram came, not when it was read.
  ASSERT_EQ(4, box.SendTo(port, std::string("late")));
  const UdpReceiver::Clock::time_point sent = UdpReceiver::Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(receiver.WaitFor(6, 10000));
  EXPECT_LT(receiver.packets[5].arrival, sent + std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace testing_loopback
