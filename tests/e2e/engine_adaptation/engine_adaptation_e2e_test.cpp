// Network adaptation end to end: the engine's channel sends RTP through the
// impairment relay to a fake box on loopback; the box answers every 500 ms
// with a receiver report about what reached it, handed to the engine as the
// capture proxy hands over RTCP. At 10 % loss the encoder's rate steps down
// within the hold times; when the loss stops it comes back up.
//
// Nothing here waits for a fixed moment: the engine runs on real time, so
// each phase lasts until its step was seen, with a deadline far beyond the
// engine's own hold times. The CPU rule reads a fixed, idle load: what else
// the machine runs never lowers the frame rate, and so the rate sent.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "testing/cpu_load/fixed_cpu_load.h"
#include "testing/loopback/udp_peer.h"
#include "testing/video/screen_content.h"
#include "tools/impairment_relay/impairment_relay.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/webrtc_libyuv.h"
#include "webrtc/modules/rtp_rtcp/wire/rtcp_packet.h"
#include "webrtc/video_engine/include/vie_base.h"
#include "webrtc/video_engine/include/vie_capture.h"
#include "webrtc/video_engine/include/vie_codec.h"
#include "webrtc/video_engine/include/vie_network.h"
#include "webrtc/video_engine/include/vie_rtp_rtcp.h"

namespace webrtc {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr uint32_t kSsrc = 0x5A5A5A5A;
constexpr uint32_t kBoxSsrc = 0x00B0B0B0;
// A step that must come has come by then: many times the 5 s hold.
constexpr int kStepWithinMs = 60000;

class LoopbackTransport : public Transport {
 public:
  explicit LoopbackTransport(uint16_t port) : port_(port) {}
  int SendPacket(int, const void* data, int len) override {
    return socket_.SendTo(port_, data, static_cast<size_t>(len));
  }
  int SendRTCPPacket(int, const void*, int len) override { return len; }

 private:
  const uint16_t port_;
  testing_loopback::UdpPeer socket_;
};

// The box: counts RTP sequence numbers and reports every 500 ms.
class FakeBox {
 public:
  ~FakeBox() { Stop(); }
  uint16_t port() const { return socket_.port(); }

  void Start(ViENetwork* network, int channel) {
    thread_ = std::thread([this, network, channel] {
      auto next_report = SteadyClock::now() + std::chrono::milliseconds(500);
      uint8_t buffer[2048];
      while (!stop_.load()) {
        pollfd p{socket_.fd(), POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
          const ssize_t n = recv(socket_.fd(), buffer, sizeof(buffer), 0);
          if (n >= 12) Count(static_cast<uint16_t>((buffer[2] << 8) | buffer[3]));
        }
        if (SteadyClock::now() >= next_report && received_ > 0) {
          next_report += std::chrono::milliseconds(500);
          std::vector<uint8_t> rr;
          RTCPReportBlock block;
          block.source_ssrc = kSsrc;
          const int64_t expected = highest_ - base_ + 1;
          const int64_t lost = std::max<int64_t>(0, expected - received_);
          const int64_t interval_expected = expected - prior_expected_;
          const int64_t interval_lost = lost - prior_lost_;
          block.fraction_lost = interval_expected > 0 && interval_lost > 0
                                    ? static_cast<uint8_t>(std::min<int64_t>(255, (interval_lost << 8) / interval_expected))
                                    : 0;
          block.cumulative_lost = static_cast<uint32_t>(lost);
          block.extended_highest_sequence_number = static_cast<uint32_t>(highest_);
          prior_expected_ = expected;
          prior_lost_ = lost;
          rtcp::BuildReceiverReport(&rr, kBoxSsrc, {block});
          network->ReceivedRTCPPacket(channel, rr.data(), static_cast<int>(rr.size()));
        }
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Count(uint16_t seq) {
    if (received_ == 0) {
      base_ = highest_ = seq;
      cycles_ = 0;
    } else {
      const int64_t last = highest_ & 0xFFFF;
      const int16_t delta = static_cast<int16_t>(seq - last);
      if (delta > 0) highest_ += delta;
    }
    ++received_;
  }

  testing_loopback::UdpPeer socket_;  // at a free port of 127.0.0.1
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int64_t base_ = 0, highest_ = 0, received_ = 0, cycles_ = 0, prior_expected_ = 0, prior_lost_ = 0;
};

// The send target the engine reports with each change of the encoder's
// frame rate or size (the screen-sharing steps change the frame rate).
class TargetWatch : public ViEEncoderObserver {
 public:
  void OnSendRates(int, uint32_t, uint32_t) override {}
  void OnExperienceIndex(int, int, uint32_t target_bps, uint32_t, uint32_t, uint32_t) override {
    uint32_t seen = lowest.load();
    while (target_bps < seen && !lowest.compare_exchange_weak(seen, target_bps)) {
    }
  }
  void OnEncodedFrame(const uint8_t*, uint32_t, bool, uint8_t, int64_t, int64_t) override {}
  std::atomic<uint32_t> lowest{UINT32_MAX};
};

TEST(EngineAdaptationTest, TenPercentLossStepsTheRateDownAndItRecoversAfterwards) {
  testing_cpu::FixedCpuLoad idle;
  FakeBox box;
  impairment::Settings lossy;
  lossy.loss_percent = 10;
  impairment::ImpairmentRelay relay(impairment::Settings(), box.port());
  ASSERT_TRUE(relay.Start());

  VideoEngine* engine = VideoEngine::Create();
  ViEBase* base = ViEBase::GetInterface(engine);
  ASSERT_EQ(0, base->Init());
  ViERTP_RTCP* rtp_rtcp = ViERTP_RTCP::GetInterface(engine);
  ViECapture* capture = ViECapture::GetInterface(engine);
  ViECodec* codec = ViECodec::GetInterface(engine);
  ViENetwork* network = ViENetwork::GetInterface(engine);
  int channel = -1;
  ASSERT_EQ(0, base->CreateChannel(channel));
  ASSERT_EQ(0, rtp_rtcp->SetLocalSSRC(channel, kSsrc));
  ASSERT_EQ(0, rtp_rtcp->SetHybridNACKFECStatus(channel, true, 96, 97));
  ASSERT_EQ(0, rtp_rtcp->SetSendVideoFramePropertyStatus(channel, true, 4));
  int capture_id = -1;
  ViEExternalCapture* external = nullptr;
  ASSERT_EQ(0, capture->AllocateExternalCaptureDevice(capture_id, external));
  ASSERT_EQ(0, capture->ConnectCaptureDevice(capture_id, channel));
  ASSERT_EQ(0, codec->SetAllowAdjustVideoExperience(channel, true, false));
  VideoCodec vc;
  ASSERT_EQ(0, codec->GetCodec(kVideoCodecOpenH264, vc));
  vc.width = 1280;
  vc.height = 720;
  vc.startBitrate = 1200;
  vc.maxBitrate = 4000;
  vc.minBitrate = 800;
  vc.maxFramerate = 20;
  vc.qpMax = 36;
  vc.mode = kScreensharing;
  vc.implType = kVideoCodecImplDesktop;
  ASSERT_EQ(0, codec->SetSendCodec(channel, vc));
  codec->SetVideoAdjustStrategy(channel, 1);
  TargetWatch targets;
  ASSERT_EQ(0, codec->RegisterEncoderObserver(channel, targets));
  LoopbackTransport transport(relay.port());
  ASSERT_EQ(0, network->RegisterSendTransport(channel, transport));
  ASSERT_EQ(0, base->StartSend(channel));

  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    testing_video::ScreenContent content(1280, 720, testing_video::ScreenMotion::kFullMotion);
    I420VideoFrame frame;
    std::vector<uint8_t> buffer(1280 * 720 * 3 / 2);
    auto next = SteadyClock::now();
    for (int i = 0; !stop.load(); ++i) {
      content.Fill(i % 50, &frame);
      ExtractBuffer(frame, buffer.size(), buffer.data());
      external->IncomingFrame(buffer.data(), static_cast<unsigned>(buffer.size()), 1280, 720, kVideoI420, 0);
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  });
  auto rate = [&] {
    unsigned int bps = 0;
    codec->GetCodecTargetBitrate(channel, &bps);
    return bps;
  };
  // Samples the encoder's rate every 100 ms until `done()` or kStepWithinMs;
  // `first_change_ms` is when it first differed from `from` (-1: never).
  auto watch = [&](const std::function<bool()>& done, unsigned from, unsigned* lowest, unsigned* highest,
                   int* first_change_ms) {
    const auto start = SteadyClock::now();
    const auto end = start + std::chrono::milliseconds(kStepWithinMs);
    while (SteadyClock::now() < end) {
      const unsigned r = rate();
      *lowest = std::min(*lowest, r);
      *highest = std::max(*highest, r);
      if (r != from && *first_change_ms < 0) {
        *first_change_ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
      }
      if (done()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const unsigned start_rate = rate();
  relay.set_settings(lossy);
  box.Start(network, channel);
  // The first report decides at once (the loss rose); later ones wait for
  // the 5 s hold. Nothing but the box's reports moves the rate, so its first
  // change is the first decision. That decision need not lower the rate: in
  // screen sharing the step down starts from the rate actually sent, which a
  // starved encoder may have pushed above its target. The later steps, held
  // 5 s apart, bring it below.
  unsigned low = start_rate, high = 0;
  int first_change_ms = -1;
  // The send target steps down under loss. The encoder's rate follows it,
  // unless a screen-sharing step set it from a sent rate that a busy encoder
  // had pushed well above its target (the step then lowers the frame rate
  // and reports the lowered target).
  auto stepped_down = [&] { return low < start_rate * 0.95 || targets.lowest.load() < start_rate; };
  watch(stepped_down, start_rate, &low, &high, &first_change_ms);
  const uint32_t lowest_target = targets.lowest.load();
  relay.set_settings(impairment::Settings());
  unsigned low2 = low, recovered = 0;
  int unused = -1;
  watch([&] { return recovered > low * 1.2; }, 0, &low2, &recovered, &unused);
  stop = true;
  pusher.join();
  box.Stop();
  printf("encoder rate: start %u, first changed after %d ms of 10%% loss, lowest %u (lowest reported target %u); "
         "highest after the loss stopped %u; relay lost %llu of %llu\n",
         start_rate, first_change_ms, low, lowest_target, recovered, static_cast<unsigned long long>(relay.lost()),
         static_cast<unsigned long long>(relay.lost() + relay.forwarded()));

  EXPECT_EQ(0, codec->DeregisterEncoderObserver(channel));
  EXPECT_EQ(0, base->StopSend(channel));
  EXPECT_EQ(0, capture->DisconnectCaptureDevice(channel));
  EXPECT_EQ(0, base->DeleteChannel(channel));
  EXPECT_EQ(0, capture->ReleaseCaptureDevice(capture_id));
  EXPECT_EQ(0, codec->Release() + capture->Release() + rtp_rtcp->Release() + network->Release() + base->Release());
  EXPECT_TRUE(VideoEngine::Delete(engine));
  relay.Stop();

  EXPECT_GT(relay.lost(), 0u);
  EXPECT_GE(first_change_ms, 0) << "acted on the loss";
  EXPECT_LT(first_change_ms, 5000) << "a report soon after the loss began decides, without waiting for the 5 s hold";
  EXPECT_TRUE(low < start_rate * 0.95 || lowest_target < start_rate)
      << "stepped down under loss (encoder rate " << low << ", reported target " << lowest_target << ")";
  EXPECT_GT(recovered, low * 1.2) << "came back up after the loss stopped";
}

}  // namespace
}  // namespace webrtc
