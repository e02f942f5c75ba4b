// Calls back into the engine from inside its callbacks, on the engine's own
// threads: deleting the channel, changing the codec that is running,
// stopping and starting the receive side. Each call returns (0 or its named
// refusal), nothing freed is touched (the sanitizer trees), and a bystander
// channel fed by the same capture device keeps sending. The calls from the
// process thread are made once the capture thread has entered the same
// channel's encode after the hooked call began, so that the call's wait for
// that delivery meets whatever the delivery goes on to wait for.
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
#include "testing/watchdog/flag.h"
#include "testing/watchdog/meeting.h"
#include "testing/watchdog/thread_state.h"
#include "webrtc/modules/rtp_rtcp/wire/rtcp_packet.h"
#include "webrtc/transport.h"
#include "webrtc/video_engine/include/vie_base.h"
#include "webrtc/video_engine/include/vie_capture.h"
#include "webrtc/video_engine/include/vie_codec.h"
#include "webrtc/video_engine/include/vie_network.h"
#include "webrtc/video_engine/include/vie_rtp_rtcp.h"

namespace webrtc {
namespace {

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr int kWidth = 160;
constexpr int kHeight = 96;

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
  kDisconnectCaptureDevice,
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
  vc.width = kWidth;
  vc.height = kHeight;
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

// The desktop thread: a moving picture into each device every 20 ms until
// stopped.
class Pusher {
 public:
  explicit Pusher(std::vector<ViEExternalCapture*> devices)
      : thread_([this, devices] {
          std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 128);
          for (unsigned i = 0; !stop_.load(); ++i) {
            std::memset(picture.data(), static_cast<int>(i * 7), kWidth * 16);
            for (ViEExternalCapture* device : devices) {
              device->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()), kWidth, kHeight,
                                    kVideoI420);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~Pusher() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whether the hooked call runs on "ProcessThread" beside the capture thread's
// encode of the same channel.
bool BesideTheEncode(Hook hook) { return hook == Hook::kSendRtcpPacket || hook == Hook::kOnSendRates; }

// Every callback of one channel; the case's action runs in the first call of
// the hooked one (later calls are only counted). With `beside_encode` the
// hooked call first waits for the capture thread to report an encoded frame
// of the channel (it is then inside that frame's encode and send).
class Hooks : public Transport, public ViEEncoderObserver, public ViEDecoderObserver {
 public:
  Hooks(Hook hook, std::function<void()> action, std::function<void(const void*, int)> forward,
        bool beside_encode = false)
      : hook_(hook), action_(std::move(action)), forward_(std::move(forward)), beside_encode_(beside_encode) {}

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
    {
      std::lock_guard<std::mutex> lock(encode_mutex_);
      ++encodes_;
      encoded_.notify_all();
    }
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
    if (beside_encode_) {
      std::unique_lock<std::mutex> lock(encode_mutex_);
      const int before = encodes_;
      EXPECT_TRUE(encoded_.wait_for(lock, kDeadline, [&] { return encodes_ > before; }))
          << "no encode began during the hooked call";
    }
    action_();
    acted.Add();
  }

  const Hook hook_;
  const std::function<void()> action_;
  const std::function<void(const void*, int)> forward_;
  const bool beside_encode_;
  std::atomic<bool> fired_{false};
  std::mutex encode_mutex_;
  std::condition_variable encoded_;
  int encodes_ = 0;  // under encode_mutex_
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
        case Action::kDisconnectCaptureDevice:
          r = capture->DisconnectCaptureDevice(target);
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
                  [&](const void* data, int len) { (void)network->ReceivedRTPPacket(b, data, len); },
                  BesideTheEncode(c.hook));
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

    Pusher pusher({externals[0], externals[1]});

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
    } else if (c.action == Action::kDisconnectCaptureDevice) {
      EXPECT_EQ(-1, capture->DisconnectCaptureDevice(target)) << "the channel is still connected";
      EXPECT_EQ(kViECaptureDeviceNotConnected, base->LastError());
    } else if (!receive_side) {
      // The channel whose codec change was refused keeps sending.
      const int sent = a_hooks.packets.Get();
      EXPECT_TRUE(a_hooks.packets.WaitFor(sent + 10)) << "the hooked channel stopped";
    }

    pusher.Stop();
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
        Case{"DisconnectCaptureDeviceFromSendRTCPPacket", Hook::kSendRtcpPacket, Action::kDisconnectCaptureDevice,
             0, 0},
        Case{"DeleteChannelFromIncomingRate", Hook::kIncomingRate, Action::kDeleteChannel, 0, 0},
        Case{"DeleteChannelFromIncomingCodecChanged", Hook::kIncomingCodecChanged, Action::kDeleteChannel, 0, 0},
        Case{"SetSendCodecFromOnEncodedFrame", Hook::kOnEncodedFrame, Action::kSetSendCodec, -1, kViECodecInUse},
        Case{"SetSendCodecFromSendPacket", Hook::kSendPacket, Action::kSetSendCodec, -1, kViECodecInUse},
        Case{"SetReceiveCodecFromIncomingCodecChanged", Hook::kIncomingCodecChanged, Action::kSetReceiveCodec, -1,
             kViECodecInUse},
        Case{"StopThenStartReceiveFromIncomingCodecChanged", Hook::kIncomingCodecChanged,
             Action::kStopThenStartReceive, -1, kViEBaseReceiveInUse}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The cases below force their timing with the test's own transports and
// observers (each holds its thread inside a call until the test lets it go):
// two channels' capture threads calling into each other's channel from
// inside their own, a connect and a disconnect of one channel meeting, a
// release of a device meeting a connect of it, and calls that run on other
// threads while a channel is deleted from inside a callback.
constexpr auto kWatchdog = std::chrono::seconds(120);

using testing_watchdog::Flag;

// The engine and its interfaces; torn down (and checked) at the end.
struct Engine {
  Engine() {
    engine = VideoEngine::Create();
    base = ViEBase::GetInterface(engine);
    codec = ViECodec::GetInterface(engine);
    capture = ViECapture::GetInterface(engine);
    network = ViENetwork::GetInterface(engine);
    rtp = ViERTP_RTCP::GetInterface(engine);
    EXPECT_EQ(0, base->Init());
  }
  ~Engine() {
    EXPECT_EQ(0, rtp->Release() + network->Release() + capture->Release() + codec->Release() + base->Release());
    EXPECT_TRUE(VideoEngine::Delete(engine));
  }

  // A sending channel with a small OpenH264 stream through `transport`.
  int SendingChannel(Transport& transport, ViEEncoderObserver* observer) {
    int channel = -1;
    EXPECT_EQ(0, base->CreateChannel(channel));
    const VideoCodec vc = SmallOpenH264(codec);
    EXPECT_EQ(0, rtp->SetLocalSSRC(channel, 0x2000u + static_cast<unsigned>(channel), kViEStreamTypeNormal, 0));
    EXPECT_EQ(0, codec->SetSendCodec(channel, vc));
    if (observer != nullptr) {
      EXPECT_EQ(0, codec->RegisterEncoderObserver(channel, *observer));
    }
    EXPECT_EQ(0, network->RegisterSendTransport(channel, transport));
    EXPECT_EQ(0, base->StartSend(channel));
    return channel;
  }

  ViEExternalCapture* Device(int* capture_id) {
    ViEExternalCapture* external = nullptr;
    EXPECT_EQ(0, capture->AllocateExternalCaptureDevice(*capture_id, external));
    return external;
  }

  VideoEngine* engine;
  ViEBase* base;
  ViECodec* codec;
  ViECapture* capture;
  ViENetwork* network;
  ViERTP_RTCP* rtp;
};

// Every callback of one sending channel; `on_packet` and `on_encoded` run
// in the first call of each (later calls only pass through), `on_rates` in
// every OnSendRates (on "ProcessThread"; set it before the observer is
// registered).
class Callbacks : public Transport, public ViEEncoderObserver {
 public:
  int SendPacket(int, const void*, int len) override {
    Once(&packet_fired_, on_packet);
    return len;
  }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
  void OnSendRates(int, uint32_t, uint32_t) override {
    if (on_rates) on_rates();
  }
  void OnExperienceIndex(int, int, uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void OnEncodedFrame(const uint8_t*, uint32_t, bool, uint8_t, int64_t, int64_t) override {
    Once(&encoded_fired_, on_encoded);
  }

  std::function<void()> on_packet;
  std::function<void()> on_encoded;
  std::function<void()> on_rates;

 private:
  static void Once(std::atomic<bool>* fired, const std::function<void()>& action) {
    if (action && !fired->exchange(true)) action();
  }
  std::atomic<bool> packet_fired_{false};
  std::atomic<bool> encoded_fired_{false};
};

// Two channels, each fed by a device of its own on its own capture thread.
// Each thread, inside a callback of its own channel, meets the other, and
// then calls into the other channel; both calls return (nothing waits for a
// lock held over a call into the application), and the engine goes down.
// A connect refused there (the other channel has a device already, or the
// device does not exist) is decided before anything of the other channel's
// hub is touched: reading its send codec first would wait for the other
// thread's encode, while that thread waits, in its own call, for this
// thread's delivery or observer call to end.
enum class Where { kSendPacket, kOnEncodedFrame };
enum class What {
  kDeleteChannel,
  kStopSend,
  kDisconnectCaptureDevice,
  kDeregisterEncoderObserver,
  kConnectConnected,  // the other channel to this thread's device
  kConnectNoDevice,   // the other channel to an id never handed out
};

struct CrossCase {
  const char* name;
  Where where[2];
  What what[2];
};

// What the call of `what` returns, and the error it leaves when it fails.
int ExpectedResult(What what) { return what == What::kConnectConnected || what == What::kConnectNoDevice ? -1 : 0; }
int ExpectedError(What what) {
  return what == What::kConnectConnected ? kViECaptureDeviceAlreadyConnected : kViECaptureDeviceDoesNotExist;
}

class CrossChannelTest : public ::testing::TestWithParam<CrossCase> {};

TEST_P(CrossChannelTest, CallsIntoEachOthersChannelReturn) {
  const CrossCase c = GetParam();
  testing_watchdog::FinishWithin(kWatchdog, c.name, [&] {
    Engine e;
    Callbacks callbacks[2];
    int channels[2];
    int capture_ids[2];
    ViEExternalCapture* devices[2];
    for (int i = 0; i < 2; ++i) {
      channels[i] = e.SendingChannel(callbacks[i], &callbacks[i]);
      devices[i] = e.Device(&capture_ids[i]);
      ASSERT_EQ(0, e.capture->ConnectCaptureDevice(capture_ids[i], channels[i]));
    }
    const int no_device = capture_ids[1] + 1;  // the next id, not handed out
    testing_watchdog::Meeting meeting;
    std::atomic<int> results[2] = {{12345}, {12345}};
    std::atomic<int> errors[2] = {{0}, {0}};
    Flag done[2];
    for (int i = 0; i < 2; ++i) {
      const int other = channels[1 - i];
      const int own_device = capture_ids[i];
      auto act = [&, i, other, own_device] {
        meeting.ArriveAndWait();
        int r = 12345;
        switch (c.what[i]) {
          case What::kDeleteChannel:
            r = e.base->DeleteChannel(other);
            break;
          case What::kStopSend:
            r = e.base->StopSend(other);
            break;
          case What::kDisconnectCaptureDevice:
            r = e.capture->DisconnectCaptureDevice(other);
            break;
          case What::kDeregisterEncoderObserver:
            r = e.codec->DeregisterEncoderObserver(other);
            break;
          case What::kConnectConnected:
            r = e.capture->ConnectCaptureDevice(own_device, other);
            break;
          case What::kConnectNoDevice:
            r = e.capture->ConnectCaptureDevice(no_device, other);
            break;
        }
        // The last error is the engine's: the other thread's call succeeds
        // and sets none.
        if (r != 0) errors[i] = e.base->LastError();
        results[i] = r;
        done[i].Set();
      };
      (c.where[i] == Where::kSendPacket ? callbacks[i].on_packet : callbacks[i].on_encoded) = act;
    }
    // A pusher per device: one waiting for its held capture thread does not
    // starve the other device.
    Pusher pushers[2] = {Pusher({devices[0]}), Pusher({devices[1]})};
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(done[i].Wait()) << "the call of thread " << i << " never returned";
    for (Pusher& pusher : pushers) pusher.Stop();
    EXPECT_FALSE(meeting.missed()) << "the two calls did not overlap";
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(ExpectedResult(c.what[i]), results[i].load()) << "thread " << i;
      if (ExpectedResult(c.what[i]) != 0) {
        EXPECT_EQ(ExpectedError(c.what[i]), errors[i].load()) << "thread " << i;
      }
    }
    // A refused connect changed nothing: the channel keeps its own device.
    for (int i = 0; i < 2; ++i) {
      if (c.what[i] == What::kConnectConnected || c.what[i] == What::kConnectNoDevice) {
        EXPECT_EQ(0, e.capture->DisconnectCaptureDevice(channels[1 - i])) << "channel " << 1 - i;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (c.what[1 - i] != What::kDeleteChannel) {
        EXPECT_EQ(0, e.base->DeleteChannel(channels[i]));
      }
    }
    for (int capture_id : capture_ids) EXPECT_EQ(0, e.capture->ReleaseCaptureDevice(capture_id));
  });
}

INSTANTIATE_TEST_SUITE_P(
    FromTwoCaptureThreads, CrossChannelTest,
    ::testing::Values(
        CrossCase{"DeleteEachOtherFromSendPacket",
                  {Where::kSendPacket, Where::kSendPacket},
                  {What::kDeleteChannel, What::kDeleteChannel}},
        CrossCase{"DeleteFromSendPacketWhileTheOtherStopsItsSend",
                  {Where::kSendPacket, Where::kOnEncodedFrame},
                  {What::kDeleteChannel, What::kStopSend}},
        CrossCase{"ConnectToAConnectedChannelWhileTheOtherDeletesThis",
                  {Where::kSendPacket, Where::kOnEncodedFrame},
                  {What::kDeleteChannel, What::kConnectConnected}},
        CrossCase{"ConnectToAConnectedChannelWhileTheOtherDisconnectsThis",
                  {Where::kSendPacket, Where::kOnEncodedFrame},
                  {What::kDisconnectCaptureDevice, What::kConnectConnected}},
        CrossCase{"ConnectToAConnectedChannelWhileTheOtherRemovesThisObserver",
                  {Where::kSendPacket, Where::kOnEncodedFrame},
                  {What::kDeregisterEncoderObserver, What::kConnectConnected}},
        CrossCase{"ConnectOfNoDeviceWhileTheOtherDeletesThis",
                  {Where::kSendPacket, Where::kOnEncodedFrame},
                  {What::kDeleteChannel, What::kConnectNoDevice}},
        CrossCase{"ConnectOfNoDeviceWhileTheOtherDisconnectsThis",
                  {Where::kSendPacket, Where::kOnEncodedFrame},
                  {What::kDisconnectCaptureDevice, What::kConnectNoDevice}},
        CrossCase{"ConnectOfNoDeviceWhileTheOtherRemovesThisObserver",
                  {Where::kSendPacket, Where::kOnEncodedFrame},
                  {What::kDeregisterEncoderObserver, What::kConnectNoDevice}}),
    [](const ::testing::TestParamInfo<CrossCase>& info) { return std::string(info.param.name); });

// A connect of a channel to a second device claims the channel, then
// reads its send codec, which waits while the capture thread sits inside
// the channel's encode; meanwhile another thread disconnects the channel.
// The disconnect finds the claim and returns at once, and the connect, once
// let go, finds its claim gone and undoes its registration. Once both have
// returned the channel and the device agree: a channel that reads "not
// connected" connects to that device again.
TEST(ConnectDisconnectTest, ADisconnectMeetingAConnectLeavesThemAgreeing) {
  testing_watchdog::FinishWithin(kWatchdog, "connect beside disconnect", [&] {
    Engine e;
    Callbacks callbacks;
    const int channel = e.SendingChannel(callbacks, &callbacks);
    int first_id = -1, second_id = -1;
    ViEExternalCapture* first = e.Device(&first_id);
    (void)e.Device(&second_id);
    ASSERT_EQ(0, e.capture->ConnectCaptureDevice(first_id, channel));
    Flag inside, go;
    std::atomic<int> own_disconnect{12345};
    callbacks.on_encoded = [&] {
      // From inside its own delivery the disconnect waits for nothing.
      own_disconnect = e.capture->DisconnectCaptureDevice(channel);
      inside.Set();
      EXPECT_TRUE(go.Wait());
    };
    Pusher pusher({first});
    ASSERT_TRUE(inside.Wait());
    ASSERT_EQ(0, own_disconnect.load());

    std::atomic<int> connected{12345};
    std::atomic<int> connect_error{0};
    std::thread connecting([&] {
      connected = e.capture->ConnectCaptureDevice(second_id, channel);
      connect_error = e.base->LastError();
    });
    // Nothing to disconnect until the connect has claimed the channel; the
    // claim then stands while the capture thread is held.
    int disconnected = -1;
    int disconnect_error = kViECaptureDeviceNotConnected;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (disconnect_error == kViECaptureDeviceNotConnected && std::chrono::steady_clock::now() < deadline) {
      disconnected = e.capture->DisconnectCaptureDevice(channel);
      disconnect_error = disconnected == 0 ? 0 : e.base->LastError();
      std::this_thread::yield();
    }
    go.Set();
    connecting.join();
    pusher.Stop();
    EXPECT_EQ(0, disconnected) << "no claim of the connect while it waited for the encode (" << disconnect_error
                               << ")";
    EXPECT_EQ(-1, connected.load()) << "the connect kept a claim the disconnect had taken";
    EXPECT_EQ(kViECaptureDeviceDoesNotExist, connect_error.load());
    EXPECT_EQ(-1, e.capture->DisconnectCaptureDevice(channel)) << "the channel reads connected";
    EXPECT_EQ(0, e.capture->ConnectCaptureDevice(second_id, channel))
        << "the device still holds a registration the channel does not know of (" << e.base->LastError() << ")";
    EXPECT_EQ(0, e.capture->DisconnectCaptureDevice(channel));
    EXPECT_EQ(0, e.base->DeleteChannel(channel));
    for (int capture_id : {first_id, second_id}) EXPECT_EQ(0, e.capture->ReleaseCaptureDevice(capture_id));
  });
}

// Two threads connect one channel to a device each and disconnect it, over
// and over, while both devices deliver: whatever the interleaving, once they
// have stopped the channel and the devices agree (each device connects to
// the channel again, so none holds a registration the channel does not know
// of).
TEST(ConnectDisconnectTest, ConnectsAndDisconnectsFromTwoThreadsLeaveThemAgreeing) {
  testing_watchdog::FinishWithin(kWatchdog, "connects and disconnects from two threads", [&] {
    Engine e;
    Callbacks callbacks;
    const int channel = e.SendingChannel(callbacks, &callbacks);
    int ids[2] = {-1, -1};
    ViEExternalCapture* devices[2] = {e.Device(&ids[0]), e.Device(&ids[1])};
    Pusher pusher({devices[0], devices[1]});
    std::atomic<int> connects{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < 1000; ++round) {
          if (e.capture->ConnectCaptureDevice(ids[i], channel) == 0) ++connects;
          (void)e.capture->DisconnectCaptureDevice(channel);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    pusher.Stop();
    EXPECT_GT(connects.load(), 0);
    (void)e.capture->DisconnectCaptureDevice(channel);  // 0, or nothing left to disconnect
    for (int id : ids) {
      EXPECT_EQ(0, e.capture->ConnectCaptureDevice(id, channel))
          << "device " << id << " still holds a registration the channel does not know of (" << e.base->LastError()
          << ")";
      EXPECT_EQ(0, e.capture->DisconnectCaptureDevice(channel));
    }
    EXPECT_EQ(0, e.base->DeleteChannel(channel));
    for (int id : ids) EXPECT_EQ(0, e.capture->ReleaseCaptureDevice(id));
  });
}

// A connect of a channel to a device claims the channel, then reads its send
// codec, which waits while the channel's capture thread sits inside its
// encode; meanwhile another thread releases that device. The waiting
// connect keeps nothing of the device alive: the release stops the device's
// capture thread before it returns, and the connect, once let go, finds the
// device gone and is refused (12300). The connect runs on a thread of its
// own, or inside another channel's OnEncodedFrame, where it holds that
// channel's send lock. Meanwhile a pass of "ProcessThread" waits for the
// send lock of the connecting thread's channel (the held channel's when the
// connect has none), so the release, whose device leaves that thread, waits
// for that pass; a device destroyed by the connect inside the other
// channel's encode would wait for it for ever.
enum class ConnectFrom { kOwnThread, kOtherChannelsEncode };

struct ReleaseCase {
  const char* name;
  ConnectFrom from;
};

class ReleaseDuringConnectTest : public ::testing::TestWithParam<ReleaseCase> {};

// "ViECaptureThread" as the kernel keeps the name.
constexpr char kCaptureThreadName[] = "ViECaptureThrea";

TEST_P(ReleaseDuringConnectTest, TheReleaseStopsTheDeviceAndTheWaitingConnectIsRefused) {
  const ReleaseCase c = GetParam();
  testing_watchdog::FinishWithin(kWatchdog, c.name, [&] {
    Engine e;
    Callbacks held_callbacks, other_callbacks;
    // A channel's send-rate report comes on "ProcessThread" inside its
    // coding module's pass, which takes the channel's send lock next: the
    // first report once armed holds that thread until `pass_go`.
    Callbacks& reporting = c.from == ConnectFrom::kOtherChannelsEncode ? other_callbacks : held_callbacks;
    std::atomic<bool> armed{false};
    std::atomic<bool> report_taken{false};
    std::atomic<pid_t> process_thread{0};
    Flag in_pass, pass_go;
    reporting.on_rates = [&] {
      if (!armed.load() || report_taken.exchange(true)) return;
      process_thread = testing_watchdog::ThisTask();
      in_pass.Set();
      EXPECT_TRUE(pass_go.Wait());
    };
    // Made before anything is held: making a channel or a device, and
    // connecting, wait for "ProcessThread".
    const int channel = e.SendingChannel(held_callbacks, &held_callbacks);
    const int other_channel = e.SendingChannel(other_callbacks, &other_callbacks);
    int first_id = -1, released_id = -1, other_id = -1;
    ViEExternalCapture* first = e.Device(&first_id);
    (void)e.Device(&released_id);
    ViEExternalCapture* other = e.Device(&other_id);
    ASSERT_EQ(0, e.capture->ConnectCaptureDevice(first_id, channel));
    ASSERT_EQ(0, e.capture->ConnectCaptureDevice(other_id, other_channel));

    std::atomic<pid_t> connecting{0};
    std::atomic<int> connected{12345};
    std::atomic<int> connect_error{0};
    Flag connect_returned;
    auto connect = [&] {
      connecting = testing_watchdog::ThisTask();
      connected = e.capture->ConnectCaptureDevice(released_id, channel);
      connect_error = e.base->LastError();
      connect_returned.Set();
    };
    // The channel's capture thread lets go of its device from inside its
    // encode and is held there.
    Flag inside, go;
    std::atomic<int> own_disconnect{12345};
    held_callbacks.on_encoded = [&] {
      own_disconnect = e.capture->DisconnectCaptureDevice(channel);
      inside.Set();
      EXPECT_TRUE(go.Wait(kDeadline * 2));
    };
    if (c.from == ConnectFrom::kOtherChannelsEncode) other_callbacks.on_encoded = connect;
    armed = true;
    const bool held_in_pass = in_pass.Wait();
    Pusher pusher({first});
    const bool held_in_encode = inside.Wait();
    std::thread connect_thread;
    Pusher other_pusher({other});  // the other channel's first encode connects there
    if (c.from == ConnectFrom::kOwnThread) connect_thread = std::thread(connect);
    // Asleep, the connect waits for the held encode (its codec read is the
    // only wait between its claim and its registration).
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (connecting.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    const bool connect_waits = connecting.load() != 0 && testing_watchdog::WaitUntilAsleepOrGone(connecting.load());
    pass_go.Set();
    // Asleep, the pass waits for the send lock.
    const bool pass_waits = held_in_pass && testing_watchdog::WaitUntilAsleepOrGone(process_thread.load());

    const int before = testing_watchdog::LiveThreadsNamed(kCaptureThreadName);
    std::atomic<int> released{12345};
    std::atomic<int> after{-1};
    Flag release_returned;
    std::thread releasing([&] {
      released = e.capture->ReleaseCaptureDevice(released_id);
      after = testing_watchdog::LiveThreadsNamed(kCaptureThreadName);
      release_returned.Set();
    });
    // The encode goes on once the release has returned or has stopped a
    // capture thread (the device's, which it stops once the device is out of
    // the engine's list, before it waits for the pass).
    const auto release_deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!release_returned.IsSet() && testing_watchdog::LiveThreadsNamed(kCaptureThreadName) >= before &&
           std::chrono::steady_clock::now() < release_deadline) {
      std::this_thread::yield();
    }
    go.Set();
    releasing.join();
    EXPECT_TRUE(connect_returned.Wait()) << "the connect never returned";
    if (connect_thread.joinable()) connect_thread.join();
    other_pusher.Stop();
    pusher.Stop();

    EXPECT_TRUE(held_in_pass) << "no send-rate report came";
    EXPECT_TRUE(held_in_encode) << "the channel never encoded";
    EXPECT_EQ(0, own_disconnect.load());
    EXPECT_TRUE(connect_waits) << "the connect never came";
    EXPECT_TRUE(pass_waits) << "the pass never waited";
    EXPECT_EQ(0, released.load());
    EXPECT_EQ(before - 1, after.load()) << "the release returned while the device's capture thread still ran ("
                                        << before << " capture threads before it)";
    EXPECT_EQ(-1, connected.load()) << "the connect of a released device succeeded";
    EXPECT_EQ(kViECaptureDeviceDoesNotExist, connect_error.load());
    // The claim was undone: the channel reads not connected and connects again.
    EXPECT_EQ(-1, e.capture->DisconnectCaptureDevice(channel));
    EXPECT_EQ(kViECaptureDeviceNotConnected, e.base->LastError());
    EXPECT_EQ(0, e.capture->ConnectCaptureDevice(first_id, channel)) << e.base->LastError();
    for (int id : {channel, other_channel}) EXPECT_EQ(0, e.base->DeleteChannel(id));
    for (int id : {first_id, other_id}) EXPECT_EQ(0, e.capture->ReleaseCaptureDevice(id));
  });
}

INSTANTIATE_TEST_SUITE_P(
    WhileTheConnectWaitsForAnEncode, ReleaseDuringConnectTest,
    ::testing::Values(ReleaseCase{"ConnectOnAThreadOfItsOwn", ConnectFrom::kOwnThread},
                      ReleaseCase{"ConnectFromInsideAnotherChannelsOnEncodedFrame", ConnectFrom::kOtherChannelsEncode}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

// A call of a channel runs on another thread, held inside its first step,
// while the channel is deleted from inside an RTCP observer call. After the
// deletion has returned the held call goes on, and must start no further
// observer or transport call of the deleted channel.
class AfterDeletion : public Transport, public ViERTCPObserver {
 public:
  static constexpr unsigned char kHeldApp = 10;
  static constexpr unsigned char kLaterApp = 11;
  static constexpr unsigned char kDeletingApp = 30;

  explicit AfterDeletion(bool hold_rtcp_send) : hold_rtcp_send_(hold_rtcp_send) {}

  // Transports 0 and 1 of the channel.
  class Leg : public Transport {
   public:
    Leg(AfterDeletion& owner, int index) : owner_(owner), index_(index) {}
    int SendPacket(int, const void*, int len) override {
      owner_.Late();
      return len;
    }
    int SendRTCPPacket(int, const void*, int len) override {
      owner_.Late();
      if (index_ == 0 && owner_.hold_rtcp_send_ && !owner_.held_.exchange(true)) owner_.Hold();
      return len;
    }

   private:
    AfterDeletion& owner_;
    const int index_;
  };

  void OnApplicationDataReceived(const int channel, const unsigned char sub_type, const unsigned int,
                                 const char*, const unsigned short) override {
    Late();
    if (sub_type == kHeldApp) Hold();
    if (sub_type == kDeletingApp) {
      deleted_result = base->DeleteChannel(channel);
      deleted.Set();
    }
  }
  int SendPacket(int, const void*, int len) override { return len; }
  int SendRTCPPacket(int, const void*, int len) override { return len; }

  ViEBase* base = nullptr;
  Flag held;
  Flag go;
  Flag deleted;
  std::atomic<int> deleted_result{12345};
  std::atomic<int> late_calls{0};

 private:
  void Hold() {
    held.Set();
    EXPECT_TRUE(go.Wait());
  }
  void Late() {
    if (deleted.IsSet()) ++late_calls;
  }

  const bool hold_rtcp_send_;
  std::atomic<bool> held_{false};
};

struct HeldCase {
  const char* name;
  bool hold_rtcp_send;  // else the first APP block of a compound packet
};

class AfterDeletionTest : public ::testing::TestWithParam<HeldCase> {};

std::vector<uint8_t> Rtcp(std::initializer_list<unsigned char> app_sub_types) {
  std::vector<uint8_t> packet;
  rtcp::BuildReceiverReport(&packet, 0x5EED, {});
  const uint8_t data[4] = {1, 2, 3, 4};
  for (unsigned char sub_type : app_sub_types) rtcp::BuildApp(&packet, 0x5EED, sub_type, 0x41424344, data, 4);
  return packet;
}

TEST_P(AfterDeletionTest, NoCallStartsOnceTheDeletionReturned) {
  const HeldCase c = GetParam();
  AfterDeletion calls(c.hold_rtcp_send);
  testing_watchdog::FinishWithin(kWatchdog, c.name, [&] {
    Engine e;
    calls.base = e.base;
    AfterDeletion::Leg legs[2] = {{calls, 0}, {calls, 1}};
    int channel = -1;
    ASSERT_EQ(0, e.base->CreateChannel(channel));
    // Only the held call's own kind runs beside the deletion: no other
    // call of the channel is in flight then.
    if (c.hold_rtcp_send) {
      for (AfterDeletion::Leg& leg : legs) ASSERT_EQ(0, e.network->RegisterSendTransport(channel, leg));
    }
    ASSERT_EQ(0, e.rtp->RegisterRTCPObserver(channel, calls));
    std::thread held_thread;
    if (!c.hold_rtcp_send) {
      held_thread = std::thread([&] {
        const std::vector<uint8_t> compound = Rtcp({AfterDeletion::kHeldApp, AfterDeletion::kLaterApp});
        (void)e.network->ReceivedRTCPPacket(channel, compound.data(), static_cast<int>(compound.size()));
      });
    }
    // Held: the compound packet's first APP block, or the first transport's
    // periodic report on "ProcessThread".
    const bool held = calls.held.Wait();
    if (held) {
      const std::vector<uint8_t> deleting = Rtcp({AfterDeletion::kDeletingApp});
      EXPECT_EQ(0, e.network->ReceivedRTCPPacket(channel, deleting.data(), static_cast<int>(deleting.size())));
      EXPECT_TRUE(calls.deleted.IsSet());
      EXPECT_EQ(0, calls.deleted_result.load());
      EXPECT_EQ(-1, e.base->StartSend(channel)) << "the deleted channel is still there";
    }
    calls.go.Set();
    if (held_thread.joinable()) held_thread.join();
    ASSERT_TRUE(held) << "the held call never came";
    // The engine's deletion waits for the channel's last call to end.
  });
  EXPECT_EQ(0, calls.late_calls.load()) << "calls of the deleted channel started after its deletion returned";
}

INSTANTIATE_TEST_SUITE_P(HeldOnAnotherThread, AfterDeletionTest,
                         ::testing::Values(HeldCase{"SecondAppBlockOfACompoundPacket", false},
                                           HeldCase{"SecondTransportOfAPeriodicReport", true}),
                         [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webrtc
