// Closing a transport's sockets while RTCP arrives and the receiver answers
// from inside the delivery, as the engine resends RTP for a NACK list: the
// transport destroyed, and its sockets replaced by every initialisation; and
// the sockets a send creates and cannot bind, which must not stay open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "kzpc/udp_transport/udp_transport.h"
#include "testing/loopback/open_descriptors.h"
#include "testing/loopback/port_block.h"
#include "testing/loopback/udp_peer.h"
#include "testing/udp_transport/recording_receiver.h"
#include "testing/watchdog/finish_within.h"

namespace webrtc {
namespace test {
namespace {

using testing_loopback::UdpPeer;

// Answers every RTCP datagram with an RTP packet on the transport it came
// from, as the engine resends on a NACK list.
class ResendingReceiver : public rtc::IDataReceiver {
 public:
  explicit ResendingReceiver(UdpTransport* transport) : transport_(transport) {}
  void on_packet(const char*, int, const char*, int) override {}
  void on_rtcp_packet(const char* data, int length, const char*, int) override {
    ++deliveries;
    ++(transport_->SendPacket(0, data, length) == length ? resent : failed);
  }
  std::atomic<int> deliveries{0};
  std::atomic<int> resent{0};
  std::atomic<int> failed{0};

 private:
  UdpTransport* const transport_;
};

// RTCP from a box: datagrams to `port` as fast as the socket takes them,
// until destroyed.
class RtcpFlood {
 public:
  explicit RtcpFlood(uint16_t port)
      : thread_([this, port] {
          UdpPeer box;
          while (!stop_) box.SendTo(port, "\x81\xcd\x00\x03nack");
        }) {}
  ~RtcpFlood() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class UdpTransportCloseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ports_.ok()); }
  // Receive ports base, base + 1; source ports base + 2, base + 3; ports
  // held by another socket base + 4, base + 5.
  uint16_t Port(int i) const { return static_cast<uint16_t>(ports_.base() + i); }

  // Waits (polling, up to 10 s) until `counter` exceeds `above`.
  static bool Grows(const std::atomic<int>& counter, int above) {
    for (int waited = 0; waited < 10000; waited += 2) {
      if (counter > above) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  testing_loopback::PortBlock ports_;
  UdpPeer box_;  // where the resends go
};

// The destruction closes the send sockets while a delivery may resend on
// them: each must leave the transport before it is closed and freed.
TEST_F(UdpTransportCloseTest, DestroyedWhileTheReceiverResends) {
  testing_watchdog::FinishWithin(std::chrono::seconds(120), "destroying transports", [&] {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(round);
      uint8_t threads = 1;
      UdpTransport* t = UdpTransport::Create(1, threads);
      ResendingReceiver receiver(t);
      ASSERT_EQ(0, t->InitializeSendSockets("127.0.0.1", box_.port(), 0));
      ASSERT_EQ(0, t->InitializeReceiveSockets(&receiver, Port(0)));
      ASSERT_EQ(0, t->StartReceiving(500));
      RtcpFlood flood(Port(1));
      ASSERT_TRUE(Grows(receiver.resent, 0));
      UdpTransport::Destroy(t);  // the flood goes on until the round ends
    }
  });
}

// Every initialisation closes the sockets it replaces while deliveries go on
// and send: none may wait for the socket thread under the lock the
// delivery's send needs, and each leaves a working transport.
TEST_F(UdpTransportCloseTest, ReinitialisedWhileTheReceiverResends) {
  uint8_t threads = 1;
  UdpTransport* t = UdpTransport::Create(1, threads);
  ResendingReceiver receiver(t);
  ASSERT_EQ(0, t->InitializeSendSockets("127.0.0.1", box_.port(), 0));
  ASSERT_EQ(0, t->InitializeReceiveSockets(&receiver, Port(0)));
  ASSERT_EQ(0, t->StartReceiving(500));
  {
    RtcpFlood flood(Port(1));
    testing_watchdog::FinishWithin(std::chrono::seconds(120), "re-initialising a receiving transport", [&] {
      for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(0, t->InitializeSendSockets("127.0.0.1", box_.port(), 0));
        EXPECT_TRUE(Grows(receiver.resent, receiver.resent.load()));
        EXPECT_EQ(0, t->InitializeSourcePorts(Port(2), Port(3)));
        EXPECT_EQ(0, t->InitializeSendSockets("127.0.0.1", box_.port(), 0));  // binds them again
        EXPECT_TRUE(Grows(receiver.resent, receiver.resent.load()));
        EXPECT_EQ(0, t->InitializeReceiveSockets(&receiver, Port(0)));  // the same ports again
        EXPECT_FALSE(t->Receiving());
        EXPECT_EQ(0, t->StartReceiving(500));
        EXPECT_TRUE(Grows(receiver.resent, receiver.resent.load()));
      }
    });
  }
  uint16_t rtp = 0, rtcp = 0;
  EXPECT_EQ(0, t->SourcePorts(rtp, rtcp));
  EXPECT_EQ(Port(2), rtp);
  UdpTransport::Destroy(t);
}

// A transport without sockets creates one for a send. When that socket
// cannot be bound, the receive sockets are given up, the delivering one
// included: inside a delivery that must not wait for the socket thread (the
// very thread running it), and the transport must still close them all.
TEST_F(UdpTransportCloseTest, SocketCreatedInsideADeliveryFailsToBind) {
  UdpPeer holder;  // holds the port the created RTP socket asks for
  uint8_t threads = 1;
  UdpTransport* t = UdpTransport::Create(1, threads);
  ResendingReceiver receiver(t);
  ASSERT_EQ(0, t->SetSendIP("127.0.0.1"));
  ASSERT_EQ(0, t->SetSendPorts(holder.port(), Port(1)));
  ASSERT_EQ(0, t->set_receiver(&receiver));
  // Creates the RTCP socket on Port(1); RTP has none yet.
  ASSERT_EQ(4, t->SendRTCPPacket(0, "rtcp", 4));
  ASSERT_EQ(0, t->StartReceiving(500));
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "a failed socket creation inside a delivery", [&] {
    UdpPeer box;
    box.SendTo(Port(1), "\x81\xcd\x00\x03nack");
    EXPECT_TRUE(Grows(receiver.failed, 0));
    EXPECT_EQ(0, receiver.resent.load());
    EXPECT_FALSE(t->Receiving());
    UdpTransport::Destroy(t);  // closes the sockets given up
  });
}

// A transport without sockets creates one for each send. While the box's
// ports are held by another socket here, that socket cannot be bound: it is
// given up at once, so the descriptors stay where they were however often
// the engine sends. With only the RTP port held, the RTCP socket a send
// created is given up by the next failed RTP send; it stays open, holding its
// port, until the next close, and is the one descriptor more.
TEST_F(UdpTransportCloseTest, SendsToHeldPortsLeaveNoDescriptorBehind) {
  struct Case {
    const char* name;
    bool rtcp_port_held;
    int kept;
  } cases[] = {{"both ports held", true, 0}, {"RTP port held", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpPeer rtp_holder("127.0.0.1", Port(4));
    ASSERT_TRUE(rtp_holder.bound());
    std::unique_ptr<UdpPeer> rtcp_holder(c.rtcp_port_held ? new UdpPeer("127.0.0.1", Port(5)) : nullptr);
    ASSERT_TRUE(rtcp_holder == nullptr || rtcp_holder->bound());
    uint8_t threads = 1;
    UdpTransport* t = UdpTransport::Create(1, threads);
    ASSERT_EQ(0, t->SetSendIP("127.0.0.1"));
    ASSERT_EQ(0, t->SetSendPorts(Port(4), Port(5)));
    const int before = testing_loopback::OpenDescriptors();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(-1, t->SendPacket(0, "rtp", 3));
      t->SendRTCPPacket(0, "rtcp", 4);
      ASSERT_TRUE(testing_loopback::DescriptorsComeDownTo(before + c.kept))
          << testing_loopback::OpenDescriptors() << " open after " << i + 1 << " sends, " << before << " before";
    }
    EXPECT_EQ(UdpTransport::kFailedToBindPort, t->LastError());
    UdpTransport::Destroy(t);
    EXPECT_TRUE(testing_loopback::DescriptorsComeDownTo(before));
  }
}

}  // namespace
}  // namespace test
}  // namespace webrtc
