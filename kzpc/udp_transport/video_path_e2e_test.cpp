// The send path end to end on loopback: RTP/RTCP module -> multi-box sender
// -> one UDP transport per box, with boxes at loopback addresses 127.0.0.2
// to 127.0.0.5 (RTP and RTCP ports of the case's own). A fake box answers with RTCP; the independent
// Python reference receiver decodes the stream with ffmpeg.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kzpc/udp_transport/udp_transport_impl.h"
#include "testing/loopback/port_block.h"
#include "testing/loopback/udp_peer.h"
#include "webrtc/modules/rtp_rtcp/rtp_rtcp_impl.h"
#include "webrtc/modules/rtp_rtcp/wire/byte_io.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/video_engine/vie_sender/vie_sender.h"

namespace webrtc {
namespace test {
namespace {

using testing_loopback::UdpPeer;

constexpr uint32_t kSsrc = 0x5A5A5A5A;
constexpr uint32_t kBoxSsrc = 0x00B0B0B0;
// Each test case has its own two box addresses.
const char* const kBoxIpsFeedback[2] = {"127.0.0.2", "127.0.0.3"};
const char* const kBoxIpsDecode[2] = {"127.0.0.4", "127.0.0.5"};
// How long to wait for something that must come. Generous, so that a loaded
// machine (the whole suite runs in parallel) never misses it; only a fault
// waits this long.
constexpr int kMustArriveMs = 30000;

// Hands the first box's RTCP to the module, as the capture proxy does.
class RtcpToModule : public rtc::IDataReceiver {
 public:
  void on_packet(const char*, int, const char*, int) override {}
  void on_rtcp_packet(const char* data, int length, const char*, int) override {
    module->IncomingRtcpPacket(reinterpret_cast<const uint8_t*>(data), static_cast<uint16_t>(length));
  }
  ModuleRtpRtcpImpl* module = nullptr;
};

class KeyFrameHook : public RtcpIntraFrameObserver {
 public:
  void OnReceivedIntraFrameRequest(uint32_t ssrc) override { ++requests; }
  void OnReceivedSLI(uint32_t, uint8_t) override {}
  void OnReceivedRPSI(uint32_t, uint64_t) override {}
  void OnLocalSsrcChanged(uint32_t, uint32_t) override {}
  std::atomic<int> requests{0};
};

class VideoPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    kBoxIps = name.find("Decode") != std::string::npos ? kBoxIpsDecode : kBoxIpsFeedback;
    RtpRtcpConfiguration config;
    config.outgoing_transport = &sender_;
    config.intra_frame_callback = &hook_;
    // The module's own time stands still unless a case moves it, so that a
    // slow machine cannot stretch "within the round trip" into "later".
    config.clock = &clock_;
    module_.reset(new ModuleRtpRtcpImpl(config));
    module_->SetSSRC(kSsrc);
    ASSERT_EQ(0, module_->RegisterSendPayload("OPENH264", 125));
    ASSERT_EQ(0, module_->RegisterSendRtpHeaderExtension(kRtpExtensionVideoFrameProperty, 4));
    module_->SetStorePacketsStatus(true, 600);
    rtcp_.module = module_.get();
    // The boxes' ports come from the case's own block too: other runs of the
    // suite on this machine may hold a fixed number at these addresses.
    ASSERT_TRUE(ports_.ok());
    box_rtp_port_ = static_cast<uint16_t>(ports_.base() + 2);
    for (int i = 0; i < 2; ++i) {
      uint8_t threads = 1;
      transports_[i] = static_cast<UdpTransportImpl*>(UdpTransport::Create(7, threads));
      ASSERT_EQ(0, sender_.RegisterSendTransport(transports_[i]));
      ASSERT_EQ(0, transports_[i]->InitializeSendSockets(kBoxIps[i], box_rtp_port_, 0));
      ASSERT_EQ(0, transports_[i]->SetToS(34, true));
    }
    // The receive sockets bind on the wildcard address, at the block's start.
    rtcp_port_ = static_cast<uint16_t>(ports_.base());
    ASSERT_EQ(0, transports_[0]->InitializeReceiveSockets(&rtcp_, rtcp_port_, nullptr, nullptr,
                                                           static_cast<uint16_t>(rtcp_port_ + 1)));
    ASSERT_EQ(0, transports_[0]->StartReceiving(500));
    module_->SetSendingStatus(true);
  }
  void TearDown() override {
    if (transports_[0] != nullptr) {
      transports_[0]->StopReceiving();
      // Stopping only drops later datagrams; taking the receiver away waits
      // for a delivery that is still inside the module.
      transports_[0]->set_receiver(nullptr);
    }
    module_.reset();  // before the transports it sends through
    for (UdpTransportImpl* t : transports_) UdpTransport::Destroy(t);
  }
  int SendFrame(std::vector<uint8_t> au, uint32_t ts, FrameType type = kVideoFrameKey,
                uint16_t w = 1920, uint16_t h = 1080) {
    RTPVideoHeader hdr;
    hdr.width = w;
    hdr.height = h;
    return module_->SendOutgoingData(type, 125, ts, clock_.TimeInMilliseconds(),
                                     au.data(), static_cast<uint32_t>(au.size()), nullptr, &hdr);
  }

  const char* const* kBoxIps = kBoxIpsFeedback;
  SimulatedClock clock_{1000000000};
  ViESender sender_{7};
  KeyFrameHook hook_;
  RtcpToModule rtcp_;
  std::unique_ptr<ModuleRtpRtcpImpl> module_;
  UdpTransportImpl* transports_[2] = {nullptr, nullptr};
  testing_loopback::PortBlock ports_;
  uint16_t rtcp_port_ = 0;
  uint16_t box_rtp_port_ = 0;  // the box's RTCP port is the next one
};

std::vector<uint8_t> AccessUnit(size_t size, uint8_t fill) {
  std::vector<uint8_t> au(size, fill);
  au[0] = au[1] = au[2] = 0;
  au[3] = 1;
  au[4] = 0x65;
  return au;
}

TEST_F(VideoPathTest, BoxesGetIdenticalPacketsAndRtcpIsActedOn) {
  UdpPeer rtp[2] = {UdpPeer(kBoxIps[0], box_rtp_port_), UdpPeer(kBoxIps[1], box_rtp_port_)};
  UdpPeer rtcp[2] = {UdpPeer(kBoxIps[0], box_rtp_port_ + 1), UdpPeer(kBoxIps[1], box_rtp_port_ + 1)};
  for (auto* p : {&rtp[0], &rtp[1], &rtcp[0], &rtcp[1]}) ASSERT_TRUE(p->bound());

  ASSERT_EQ(0, SendFrame(AccessUnit(4000, 0x11), 90000));
  std::vector<std::string> got[2];
  for (int box = 0; box < 2; ++box) {
    std::string d;
    int tos = -1;
    // Three packets must come; then nothing more.
    while (got[box].size() < 3 && rtp[box].Receive(&d, &tos, kMustArriveMs)) {
      EXPECT_EQ(0x88, tos);
      got[box].push_back(d);
    }
    EXPECT_FALSE(rtp[box].Receive(&d, &tos, 300)) << "box " << box << ": a fourth packet";
  }
  ASSERT_EQ(3u, got[0].size());
  EXPECT_EQ(got[0], got[1]);
  int markers = 0;
  for (size_t i = 0; i < got[0].size(); ++i) {
    const std::string& p = got[0][i];
    EXPECT_EQ(kSsrc, ReadBE32(reinterpret_cast<const uint8_t*>(p.data()) + 8));
    markers += (static_cast<uint8_t>(p[1]) & 0x80) ? 1 : 0;
    const std::string ext = p.substr(12, 8);
    EXPECT_EQ(i == 0 ? std::string("\xBE\xDE\x00\x01\x42\x69\xB0\x78", 8)
                     : std::string("\xBE\xDE\x00\x01\x42\x49\xB0\x78", 8),
              ext);
    if (i + 1 < got[0].size()) {
      EXPECT_EQ(got[0][0].size(), p.size());
    }
  }
  EXPECT_EQ(1, markers);
  const uint16_t first_seq = ReadBE16(reinterpret_cast<const uint8_t*>(got[0][0].data()) + 2);

  // The fake box asks for the second packet: it comes back byte-identical.
  auto nack = [&](uint16_t seq) {
    std::vector<uint8_t> p;
    rtcp::BuildReceiverReport(&p, kBoxSsrc, {});
    rtcp::BuildNack(&p, kBoxSsrc, kSsrc, {seq});
    rtcp[0].SendTo(rtcp_port_ + 1, std::string(p.begin(), p.end()));
  };
  clock_.AdvanceTimeMilliseconds(40);
  nack(static_cast<uint16_t>(first_seq + 1));
  std::string resent;
  ASSERT_TRUE(rtp[0].Receive(&resent, nullptr, kMustArriveMs));
  EXPECT_EQ(got[0][1], resent);
  ASSERT_TRUE(rtp[1].Receive(&resent, nullptr, kMustArriveMs));  // the stream's resends reach every box
  EXPECT_EQ(got[0][1], resent);
  // Again at once (within the round trip; the module's clock has not moved):
  // nothing. The retired-NACK notice below comes after this NACK has been
  // handled, so nothing resent by then means nothing resent at all.
  nack(static_cast<uint16_t>(first_seq + 1));

  // A packet that left the history: the retired-NACK notice, exact layout.
  nack(static_cast<uint16_t>(first_seq - 1000));
  for (int box = 0; box < 2; ++box) {
    std::string notice;
    bool found = false;
    while (!found && rtcp[box].Receive(&notice, nullptr, kMustArriveMs)) {
      for (size_t pos = 0; pos + 20 <= notice.size();) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(notice.data()) + pos;
        if (b[1] == 204) {
          const uint16_t retired = static_cast<uint16_t>(first_seq - 1000);
          const uint8_t expected[20] = {0x81, 204, 0, 4, 0x5A, 0x5A, 0x5A, 0x5A, 'N', 'K', 'N', 'F',
                                        0x00, 0xB0, 0xB0, 0xB0, static_cast<uint8_t>(retired >> 8),
                                        static_cast<uint8_t>(retired), 0, 0};
          EXPECT_EQ(0, std::memcmp(expected, b, 20));
          found = true;
          break;
        }
        pos += 4u * (ReadBE16(b + 2) + 1);
      }
    }
    EXPECT_TRUE(found) << "box " << box;
  }
  EXPECT_FALSE(rtp[0].Receive(&resent, nullptr, 0)) << "resent again within the round trip";

  // A picture-loss request reaches the key-frame hook.
  std::vector<uint8_t> pli;
  rtcp::BuildPli(&pli, kBoxSsrc, kSsrc);
  rtcp[0].SendTo(rtcp_port_ + 1, std::string(pli.begin(), pli.end()));
  for (int i = 0; i < kMustArriveMs / 5 && hook_.requests == 0; ++i) usleep(5000);
  EXPECT_EQ(1, hook_.requests);
}

// Splits an Annex-B stream at its access unit delimiters.
std::vector<std::vector<uint8_t>> SplitAtDelimiters(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> out;
  size_t start = 0;
  for (size_t i = 1; i + 5 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1 && (s[i + 4] & 0x1F) == 9) {
      out.emplace_back(s.begin() + start, s.begin() + i);
      start = i;
    }
  }
  out.emplace_back(s.begin() + start, s.end());
  return out;
}

TEST_F(VideoPathTest, ReferenceReceiverDecodesTheStream) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  // Names of this process's own: other runs of the suite may share the folder.
  const std::string dir = ::testing::TempDir() + std::to_string(getpid()) + "_";
  const std::string h264 = dir + "v2_e2e_in.h264";
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=30 -frames:v 30 -c:v libx264 "
      "-x264-params aud=1 -bf 0 -g 10 -f h264 " + h264;
  ASSERT_EQ(0, std::system(cmd.c_str()));
  std::ifstream in(h264, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), {});
  std::remove(h264.c_str());
  const auto units = SplitAtDelimiters(stream);
  ASSERT_EQ(30u, units.size());

  ASSERT_EQ(0, module_->SetGenericFECStatus(true, 96, 97));
  FecProtectionParams fec;
  fec.fec_rate = 60;
  ASSERT_EQ(0, module_->SetFecParameters(&fec, &fec));

  FILE* rx[2];
  std::string ready[2];
  for (int box = 0; box < 2; ++box) {
    ready[box] = dir + "v2_e2e_rx" + std::to_string(box) + ".ready";
    std::remove(ready[box].c_str());
    const std::string run = std::string("python3 ") + KZP_SOURCE_DIR +
                            "/tools/ref_receiver/ref_receiver.py --listen " + kBoxIps[box] +
                            ":" + std::to_string(box_rtp_port_) + " --frames 30 --timeout 30 --ready-file " + ready[box];
    rx[box] = popen(run.c_str(), "r");
    ASSERT_NE(nullptr, rx[box]);
  }
  for (int box = 0; box < 2; ++box) {  // wait until both receivers are bound
    for (int i = 0; i < 3000 && access(ready[box].c_str(), F_OK) != 0; ++i) usleep(10000);
    ASSERT_EQ(0, access(ready[box].c_str(), F_OK)) << "reference receiver " << box << " never bound";
    std::remove(ready[box].c_str());
  }
  uint32_t ts = 0;
  for (const auto& au : units) {
    bool key = false;  // an IDR slice (type 5) after a start code
    for (size_t i = 0; i + 3 < au.size(); ++i) {
      key |= au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 5;
    }
    ASSERT_EQ(0, SendFrame(au, ts, key ? kVideoFrameKey : kVideoFrameDelta, 640, 480));
    ts += 3000;
    clock_.AdvanceTimeMilliseconds(33);
    usleep(5000);
  }
  for (int box = 0; box < 2; ++box) {
    char line[4096] = {};
    const bool read = fgets(line, sizeof(line), rx[box]) != nullptr;
    const int status = pclose(rx[box]);
    ASSERT_TRUE(read);
    const std::string json(line);
    SCOPED_TRACE(json);
    EXPECT_EQ(0, status);
    EXPECT_NE(std::string::npos, json.find("\"access_units\": 30"));
    EXPECT_NE(std::string::npos, json.find("\"frames\": 30"));
    EXPECT_NE(std::string::npos, json.find("\"width\": 640"));
    EXPECT_NE(std::string::npos, json.find("\"tos\": [136]"));
  }
}

}  // namespace
}  // namespace test
}  // namespace webrtc
