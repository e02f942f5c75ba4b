// Calls back into the engine from inside its callbacks, on the engine's own
// threads: deleting the channel, changing the codec that is running,
// stopping and starting the receive side. Each call returns (0 or its named
// refusal), nothing freed is touched (the sanitizer trees), and a bystander
// channel fed by the same capture device keeps sending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/watchdog/finish_within.h"
#include "webrtc/transport.h"
#include "webrtc/video_engine/include/vie_base.h"
#include "webrtc/video_engine/include/vie_capture.h"
#include "webrtc/video_engine/include/vie_codec.h"
#include "webrtc/video_engine/include/vie_network.h"
#include "webrtc/video_engine/include/vie_rtp_rtcp.h"

namespace webrtc {
namespace {

constexpr auto kDeadline = std::chrono::seconds(30);

// Where the test's action runs.
enum class Hook {
  kOnEncodedFrame,        // capture thread
  kSendPacket,            // capture thread
  kSendRtcpPacket,        // process thread (periodic reports)
  kOnSendRates,           // process thread
  kIncomingRate,          // process thread (receive side)
  kIncomingCodecChanged,  // decode thread
};

// What it does there, on the channel whose callback it is in.
enum class Action {
  kDeleteChannel,
  kSetSendCodec,
  kSetReceiveCodec,
  kStopThenStartReceive,
};

struct Case {
  const char* name;
  Hook hook;
  Action action;
  int expected_result;  // of the (last) call
  int expected_error;   // LastError after it, when it failed
};

// Counts and waits, each wait bounded by the deadline.
class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  int Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  bool WaitFor(int at_least) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return count_ >= at_least; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

VideoCodec SmallOpenH264(ViECodec* codec) {
  VideoCodec vc;
  ClearVideoCodec(&vc);
  EXPECT_EQ(0, codec->GetCodec(kVideoCodecOpenH264, vc));
  vc.width = 160;
  vc.height = 96;
  vc.startBitrate = 200;
  vc.maxBitrate = 400;
  vc.minBitrate = 50;
  vc.maxFramerate = 25;
  vc.codecSpecific.OpenH264.numberOfTemporalLayers = 1;
  vc.codecSpecific.OpenH264.keyFrameInterval = 1;
  vc.numberOfSimulcastStreams = 1;
  vc.mode = kRealtimeVideo;
  return vc;
}

// Every callback of one channel; the case's action runs in the first call of
// the hooked one (later calls are only counted).
class Hooks : public Transport, public ViEEncoderObserver, public ViEDecoderObserver {
 public:
  Hooks(Hook hook, std::function<void()> action, std::function<void(const void*, int)> forward)
      : hook_(hook), action_(std::move(action)), forward_(std::move(forward)) {}

  int SendPacket(int, const void* data, int len) override {
    packets.Add();
    if (forward_) forward_(data, len);
    Maybe(Hook::kSendPacket);
    return len;
  }
  int SendRTCPPacket(int, const void*, int len) override {
    Maybe(Hook::kSendRtcpPacket);
    return len;
  }
  void OnSendRates(int, uint32_t, uint32_t) override { Maybe(Hook::kOnSendRates); }
  void OnExperienceIndex(int, int, uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void OnEncodedFrame(const uint8_t*, uint32_t, bool, uint8_t, int64_t, int64_t) override {
    Maybe(Hook::kOnEncodedFrame);
  }
  void IncomingCodecChanged(const int, const VideoCodec&) override { Maybe(Hook::kIncomingCodecChanged); }
  void IncomingRate(const int, const unsigned int, const unsigned int) override { Maybe(Hook::kIncomingRate); }
  void RequestNewKeyFrame(const int) override {}

  Counter packets;
  Counter acted;

 private:
  void Maybe(Hook hook) {
    if (hook != hook_ || fired_.exchange(true)) return;
    action_();
    acted.Add();
  }

  const Hook hook_;
  const std::function<void()> action_;
  const std::function<void(const void*, int)> forward_;
  std::atomic<bool> fired_{false};
};

class ReentryTest : public ::testing::TestWithParam<Case> {};

// Channel A sends the pushed pictures (its RTP also goes into channel B,
// which decodes them); channel C, fed by a device of its own, is the
// bystander.
// The hooked callback belongs to A for the send-side hooks and to B for the
// receive-side ones.
TEST_P(ReentryTest, CallFromInsideReturnsAndTheOtherChannelsRun) {
  const Case c = GetParam();
  const bool receive_side = c.hook == Hook::kIncomingRate || c.hook == Hook::kIncomingCodecChanged;
  testing_watchdog::FinishWithin(std::chrono::seconds(120), c.name, [&] {
    VideoEngine* engine = VideoEngine::Create();
    ViEBase* base = ViEBase::GetInterface(engine);
    ViECodec* codec = ViECodec::GetInterface(engine);
    ViECapture* capture = ViECapture::GetInterface(engine);
    ViENetwork* network = ViENetwork::GetInterface(engine);
    ViERTP_RTCP* rtp = ViERTP_RTCP::GetInterface(engine);
    ASSERT_EQ(0, base->Init());
    int a = -1, b = -1, bystander = -1;
    ASSERT_EQ(0, base->CreateChannel(a));
    ASSERT_EQ(0, base->CreateChannel(b));
    ASSERT_EQ(0, base->CreateChannel(bystander));
    const VideoCodec vc = SmallOpenH264(codec);
    const int target = receive_side ? b : a;

    std::atomic<int> result{12345};
    std::atomic<int> error{0};
    auto action = [&] {
      int r = -1;
      switch (c.action) {
        case Action::kDeleteChannel:
          r = base->DeleteChannel(target);
          break;
        case Action::kSetSendCodec: {
          VideoCodec other = vc;
          other.qpMax = 40;  // a change that makes a new encoder
          r = codec->SetSendCodec(target, other);
          break;
        }
        case Action::kSetReceiveCodec:
          r = codec->SetReceiveCodec(target, vc);
          break;
        case Action::kStopThenStartReceive:
          EXPECT_EQ(0, base->StopReceive(target));
          r = base->StartReceive(target);
          break;
      }
      if (r != 0) error = base->LastError();
      result = r;
    };
    Hooks a_hooks(receive_side ? Hook(-1) : c.hook, action,
                  [&](const void* data, int len) { (void)network->ReceivedRTPPacket(b, data, len); });
    Hooks b_hooks(receive_side ? c.hook : Hook(-1), action, nullptr);
    Hooks c_hooks(Hook(-1), [] {}, nullptr);

    int capture_ids[2] = {-1, -1};
    ViEExternalCapture* externals[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(0, capture->AllocateExternalCaptureDevice(capture_ids[i], externals[i]));
    for (int channel : {a, bystander}) {
      const int capture_id = capture_ids[channel == a ? 0 : 1];
      Hooks& hooks = channel == a ? a_hooks : c_hooks;
      ASSERT_EQ(0, rtp->SetLocalSSRC(channel, 0x1000u + static_cast<unsigned>(channel), kViEStreamTypeNormal, 0));
      ASSERT_EQ(0, rtp->SetSendVideoFramePropertyStatus(channel, true, 4));
      ASSERT_EQ(0, codec->SetSendCodec(channel, vc));
      ASSERT_EQ(0, codec->RegisterEncoderObserver(channel, hooks));
      ASSERT_EQ(0, network->RegisterSendTransport(channel, hooks));
      ASSERT_EQ(0, capture->ConnectCaptureDevice(capture_id, channel));
      ASSERT_EQ(0, base->StartSend(channel));
    }
    ASSERT_EQ(0, rtp->SetReceiveVideoFramePropertyStatus(b, true, 4));
    ASSERT_EQ(0, codec->SetReceiveCodec(b, vc));
    ASSERT_EQ(0, codec->RegisterDecoderObserver(b, b_hooks));
    ASSERT_EQ(0, network->RegisterSendTransport(b, b_hooks));
    ASSERT_EQ(0, base->StartReceive(b));

    // The desktop thread: pictures until the case is over.
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
      std::vector<uint8_t> picture(160 * 96 * 3 / 2, 128);
      for (unsigned i = 0; !stop.load(); ++i) {
        std::memset(picture.data(), static_cast<int>(i * 7), 160 * 16);  // something moves
        for (ViEExternalCapture* external : externals) {
          external->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()), 160, 96, kVideoI420);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });

    Counter& acted = receive_side ? b_hooks.acted : a_hooks.acted;
    EXPECT_TRUE(acted.WaitFor(1)) << "the hooked callback never came";
    EXPECT_EQ(c.expected_result, result.load());
    if (c.expected_result != 0) {
      EXPECT_EQ(c.expected_error, error.load());
    }
    // The bystander keeps sending.
    const int seen = c_hooks.packets.Get();
    EXPECT_TRUE(c_hooks.packets.WaitFor(seen + 10)) << "the bystander channel stopped";
    if (c.action == Action::kDeleteChannel) {
      EXPECT_EQ(-1, base->StartSend(target)) << "the deleted channel is still there";
      EXPECT_EQ(kViEBaseInvalidChannelId, base->LastError());
    } else if (!receive_side) {
      // The channel whose codec change was refused keeps sending.
      const int sent = a_hooks.packets.Get();
      EXPECT_TRUE(a_hooks.packets.WaitFor(sent + 10)) << "the hooked channel stopped";
    }

    stop = true;
    pusher.join();
    for (int channel : {a, b, bystander}) {
      if (channel == target && c.action == Action::kDeleteChannel) continue;
      (void)base->StopSend(channel);
      EXPECT_EQ(0, base->DeleteChannel(channel));
    }
    for (int capture_id : capture_ids) EXPECT_EQ(0, capture->ReleaseCaptureDevice(capture_id));
    EXPECT_EQ(0, rtp->Release() + network->Release() + capture->Release() + codec->Release() + base->Release());
    EXPECT_TRUE(VideoEngine::Delete(engine));
  });
}

INSTANTIATE_TEST_SUITE_P(
    FromEngineThreads, ReentryTest,
    ::testing::Values(
        Case{"DeleteChannelFromOnEncodedFrame", Hook::kOnEncodedFrame, Action::kDeleteChannel, 0, 0},
        Case{"DeleteChannelFromSendPacket", Hook::kSendPacket, Action::kDeleteChannel, 0, 0},
        Case{"DeleteChannelFromSendRTCPPacket", Hook::kSendRtcpPacket, Action::kDeleteChannel, 0, 0},
        Case{"DeleteChannelFromOnSendRates", Hook::kOnSendRates, Action::kDeleteChannel, 0, 0},
        Case{"DeleteChannelFromIncomingRate", Hook::kIncomingRate, Action::kDeleteChannel, 0, 0},
        Case{"DeleteChannelFromIncomingCodecChanged", Hook::kIncomingCodecChanged, Action::kDeleteChannel, 0, 0},
        Case{"SetSendCodecFromOnEncodedFrame", Hook::kOnEncodedFrame, Action::kSetSendCodec, -1, kViECodecInUse},
        Case{"SetSendCodecFromSendPacket", Hook::kSendPacket, Action::kSetSendCodec, -1, kViECodecInUse},
        Case{"SetReceiveCodecFromIncomingCodecChanged", Hook::kIncomingCodecChanged, Action::kSetReceiveCodec, -1,
             kViECodecInUse},
        Case{"StopThenStartReceiveFromIncomingCodecChanged", Hook::kIncomingCodecChanged,
             Action::kStopThenStartReceive, -1, kViEBaseReceiveInUse}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webrtc
