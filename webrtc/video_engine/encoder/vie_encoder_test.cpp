#include "webrtc/video_engine/encoder/vie_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <map>
#include <memory>
#include <mutex>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <type_traits>
#include <vector>

#include "testing/log_lines/log_lines.h"
#include "testing/video/encoding_capture_device.h"
#include "testing/video/screen_content.h"
#include "testing/watchdog/cross_deregistration.h"
#include "testing/watchdog/finish_within.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/video_coding/codec_database.h"
#include "webrtc/modules/video_coding/codecs/interface/video_codec_interface.h"
#include "webrtc/modules/rtp_rtcp/wire/rtcp_packet.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

constexpr uint32_t kSsrc = 0x5A5A5A5A;
constexpr uint32_t kBoxSsrc = 0x00B0B0B0;

// Collects the access units of the stream by RTP timestamp, in order.
class RecordingTransport : public Transport {
 public:
  int SendPacket(int, const void* data, int len) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (len < 12) return -1;
    size_t pos = 12 + 4 * (p[0] & 0x0F);
    if ((p[0] & 0x10) && pos + 4 <= static_cast<size_t>(len)) {
      pos += 4 + 4 * ((p[pos + 2] << 8) | p[pos + 3]);
    }
    const uint32_t ts = (uint32_t{p[4]} << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
    std::lock_guard<std::mutex> lock(mutex);
    sequence_numbers.push_back(static_cast<uint16_t>((p[2] << 8) | p[3]));
    if (units.empty() || units.back().first != ts) units.push_back({ts, {}});
    units.back().second.insert(units.back().second.end(), p + pos, p + len);
    return len;
  }
  int SendRTCPPacket(int, const void*, int len) override { return len; }

  static bool IsKey(const std::vector<uint8_t>& au) {
    for (size_t i = 0; i + 3 < au.size(); ++i) {
      if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 5) return true;
    }
    return false;
  }
  std::vector<bool> Keys() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<bool> keys;
    for (auto& u : units) keys.push_back(IsKey(u.second));
    return keys;
  }

  std::mutex mutex;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> units;
  std::vector<uint16_t> sequence_numbers;  // of every RTP packet, in order
};

VideoCodec OpenH264Codec(int width, int height, unsigned start, unsigned min, unsigned max, unsigned char fps) {
  VideoCodec c;
  ClearVideoCodec(&c);
  c.codecType = kVideoCodecOpenH264;
  std::strcpy(c.plName, "OPENH264");
  c.plType = 125;
  c.width = static_cast<unsigned short>(width);
  c.height = static_cast<unsigned short>(height);
  c.startBitrate = start;
  c.minBitrate = min;
  c.maxBitrate = max;
  c.maxFramerate = fps;
  c.qpMax = 48;
  c.codecSpecific.OpenH264.numberOfTemporalLayers = 1;
  c.codecSpecific.OpenH264.keyFrameInterval = 2;
  c.numberOfSimulcastStreams = 1;
  c.mode = kScreensharing;
  c.implType = kVideoCodecImplDesktop;
  return c;
}

class ViEEncoderTest : public ::testing::Test {
 protected:
  ViEEncoderTest()
      : clock_(1000000000), hub_(0, 0, 1, process_thread_, &transport_, &clock_),
        content_(320, 180, testing_video::ScreenMotion::kMovingWindow) {}

  void SetUp() override {
    ASSERT_TRUE(hub_.Init());
    hub_.SendRtpRtcpModule().SetSSRC(kSsrc);
    ASSERT_EQ(0, hub_.SetEncoder(OpenH264Codec(320, 180, 600, 100, 2000, 20)));
  }

  // One captured picture, 50 ms after the previous one.
  void Deliver() {
    clock_.AdvanceTimeMilliseconds(50);
    content_.Fill(index_++, &frame_);
    frame_.set_render_time_ms(clock_.TimeInMilliseconds());
    hub_.DeliverFrame(0, &frame_);
  }

  void Pli() {
    std::vector<uint8_t> pli;
    rtcp::BuildPli(&pli, kBoxSsrc, kSsrc);
    ASSERT_EQ(0, hub_.SendRtpRtcpModule().IncomingRtcpPacket(pli.data(), static_cast<uint16_t>(pli.size())));
  }

  SimulatedClock clock_;
  ProcessThread process_thread_;
  RecordingTransport transport_;
  ViEEncoder hub_;
  testing_video::ScreenContent content_;
  I420VideoFrame frame_;
  int index_ = 0;
};

// The hub hears from the bitrate controller and the pacer through
// ViEBitrateObserver and ViEPacedSenderCallback: each hands its call on.
TEST_F(ViEEncoderTest, BitrateObserverAndPacedSenderCallbackReachTheHub) {
  static_assert(std::is_base_of<BitrateObserver, ViEBitrateObserver>::value, "a bitrate observer");
  static_assert(std::is_base_of<PacedSender::Callback, ViEPacedSenderCallback>::value, "a pacer callback");
  ASSERT_EQ(0, hub_.SendRtpRtcpModule().SetStorePacketsStatus(true, 100));
  Deliver();
  ASSERT_FALSE(transport_.sequence_numbers.empty());
  const std::vector<uint16_t> sent = transport_.sequence_numbers;
  ViEPacedSenderCallback pacer(&hub_);
  EXPECT_TRUE(pacer.TimeToSendPacket(kSsrc, sent.front(), clock_.TimeInMilliseconds()));
  ASSERT_EQ(sent.size() + 1, transport_.sequence_numbers.size()) << "the stored packet left again";
  EXPECT_EQ(sent.front(), transport_.sequence_numbers.back());

  // Each report enters the hub's network adaptation.
  const int reports = hub_.AdaptationForTesting().history_count();
  ViEBitrateObserver bitrate(&hub_);
  bitrate.OnNetworkChanged(300000, 0, 20);
  EXPECT_EQ(reports + 1, hub_.AdaptationForTesting().history_count());
}

// A capture device that encodes by itself stands in for the hub's encoder:
// its coded pictures leave as RTP at 90 kHz of their capture time, a picture
// loss reported by the box asks the device for a key frame at once, and
// dropping the hub turns the device back to raw pictures.
TEST_F(ViEEncoderTest, EncodingCaptureDeviceSendsThroughTheHub) {
  auto* device = new testing_video::EncodingCaptureDevice(&clock_);
  std::shared_ptr<ViECapturer> capturer = ViECapturer::CreateViECapture(9, 0, device, process_thread_);
  ASSERT_NE(nullptr, capturer);
  ASSERT_EQ(0, capturer->PreEncodeToViEEncoder(OpenH264Codec(320, 180, 600, 100, 2000, 20), hub_, 0));
  ASSERT_FALSE(device->configured.empty());
  EXPECT_EQ(kVideoCodecOpenH264, device->configured.back());
  const std::vector<uint8_t> idr = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
  clock_.AdvanceTimeMilliseconds(50);
  ASSERT_EQ(0, device->Push(idr, kVideoCodecOpenH264, 320, 180));
  ASSERT_EQ(1u, transport_.units.size());
  EXPECT_EQ(idr, transport_.units[0].second);

  const size_t asked = device->asked.size();
  Pli();
  ASSERT_EQ(asked + 1, device->asked.size());
  EXPECT_EQ(kVideoFrameKey, device->asked.back());

  const std::vector<uint8_t> delta = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03};
  clock_.AdvanceTimeMilliseconds(40);
  ASSERT_EQ(0, device->Push(delta, kVideoCodecOpenH264, 320, 180));
  ASSERT_EQ(2u, transport_.units.size());
  EXPECT_EQ(delta, transport_.units[1].second);
  EXPECT_EQ(90u * 40, transport_.units[1].first - transport_.units[0].first);  // the RTP clock starts anywhere
  EXPECT_EQ((std::vector<bool>{true, false}), transport_.Keys());

  ASSERT_EQ(0, capturer->DeregisterFrameCallback(&hub_));
  EXPECT_EQ(kVideoCodecUnknown, device->configured.back());
  capturer.reset();
  device->Release();
}

TEST_F(ViEEncoderTest, PictureLossMakesTheNextAccessUnitAKeyFrame) {
  for (int i = 0; i < 6; ++i) Deliver();
  std::vector<bool> keys = transport_.Keys();
  ASSERT_GE(keys.size(), 3u);
  EXPECT_TRUE(keys[0]);
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_FALSE(keys[i]) << i;
  const size_t before = keys.size();

  Pli();
  Deliver();
  keys = transport_.Keys();
  ASSERT_EQ(before + 1, keys.size());
  EXPECT_TRUE(keys.back());
}

TEST_F(ViEEncoderTest, TwoPictureLossRequests100MsApartGiveOneKeyFrame) {
  for (int i = 0; i < 6; ++i) Deliver();
  const size_t before = transport_.Keys().size();
  Pli();
  Deliver();
  Deliver();  // 100 ms later: the second request
  Pli();
  for (int i = 0; i < 20; ++i) Deliver();
  const std::vector<bool> keys = transport_.Keys();
  int extra = 0;
  for (size_t i = before; i < keys.size(); ++i) extra += keys[i] ? 1 : 0;
  EXPECT_EQ(1, extra);
  EXPECT_TRUE(keys[before]);
}

TEST_F(ViEEncoderTest, NothingIsEncodedWhileTheRtpModuleDoesNotSend) {
  ASSERT_EQ(0, hub_.SendRtpRtcpModule().SetSendingStatus(false));
  for (int i = 0; i < 3; ++i) Deliver();
  EXPECT_TRUE(transport_.Keys().empty());
  ASSERT_EQ(0, hub_.SendRtpRtcpModule().SetSendingStatus(true));
  Deliver();
  EXPECT_EQ(1u, transport_.Keys().size());
}

TEST_F(ViEEncoderTest, RtpTimestampIs90TimesTheRenderTimeModulo2To32) {
  content_.Fill(0, &frame_);
  frame_.set_render_time_ms(50000000);
  hub_.DeliverFrame(0, &frame_);
  EXPECT_EQ(static_cast<uint32_t>(4500000000ull & 0xFFFFFFFFu), frame_.timestamp());
}

TEST_F(ViEEncoderTest, SetEncoderSetsTheSendTargetAndLimits) {
  struct Case {
    unsigned start, min, max;
    uint32_t target;
  } cases[] = {{1600, 1000, 4000, 1760000}, {1200, 800, 4000, 1320000}, {1000, 500, 3000, 1104000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ASSERT_EQ(0, hub_.SetEncoder(OpenH264Codec(320, 180, c.start, c.min, c.max, 20)));
    EXPECT_EQ(c.target, hub_.AdaptationForTesting().send_target());
    EXPECT_EQ(c.min * 1000, hub_.AdaptationForTesting().lower_limit());
    EXPECT_EQ(c.max * 1000, hub_.AdaptationForTesting().upper_limit());
    EXPECT_EQ(c.max * 1000, hub_.AdaptationForTesting().probe());
  }
}

TEST_F(ViEEncoderTest, ExperienceIndexAgainstTheTables) {
  ASSERT_EQ(0, hub_.SetEncoder(OpenH264Codec(1920, 1080, 1600, 1000, 4000, 18)));
  struct Case {
    uint32_t target, width, height, fps;
    int index;
  } cases[] = {
      {1600000, 800, 600, 12, 1},  {1600000, 1280, 720, 12, 6}, {2400000, 1280, 720, 12, 9},
      {3000000, 1280, 720, 12, 9}, {800000, 1280, 720, 12, 4},  {500000, 1280, 720, 12, 4},
      {560000, 1280, 720, 5, 2},   {320000, 1280, 720, 5, 1},   {800000, 1280, 720, 5, 3},
      {560000, 1280, 720, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target << " " << c.width << "x" << c.height << "@" << c.fps);
    EXPECT_EQ(c.index, hub_.ProcessVideoExperienceIndex(c.target, c.width, c.height, c.fps));
  }
}

class RecordingObserver : public ViEEncoderObserver {
 public:
  void OnSendRates(int, uint32_t, uint32_t) override {}
  void OnExperienceIndex(int, int, uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void OnEncodedFrame(const uint8_t*, uint32_t length, bool key, uint8_t motion_level, int64_t, int64_t) override {
    keys.push_back(key);
    motion_levels.push_back(motion_level);
    EXPECT_GT(length, 0u);
  }
  std::vector<bool> keys;
  std::vector<int> motion_levels;
};

TEST_F(ViEEncoderTest, ContentAnalysisGivesTheReportedMotionLevel) {
  RecordingObserver observer;
  ASSERT_EQ(0, hub_.RegisterCodecObserver(&observer));
  // Pairs of flat frames, dark and bright by turns: every analysed (odd)
  // frame differs from the previous analysed one in every block.
  auto deliver_flat = [&](uint8_t luma) {
    clock_.AdvanceTimeMilliseconds(50);
    content_.Fill(0, &frame_);
    std::memset(frame_.buffer(kYPlane), luma, static_cast<size_t>(frame_.allocated_size(kYPlane)));
    frame_.set_render_time_ms(clock_.TimeInMilliseconds());
    hub_.DeliverFrame(0, &frame_);
  };
  deliver_flat(20);
  deliver_flat(20);
  ASSERT_EQ(0, hub_.SetAllowContentAnalysis(true, false));
  for (int i = 0; i < 6; ++i) deliver_flat(i / 2 % 2 ? 20 : 220);
  const std::vector<int> expected = {0, 0, 0, 0, 2, 2, 2, 2};
  EXPECT_EQ(expected, observer.motion_levels) << "no metrics, then the first analysed frame, then motion";
  // With the analysis off again no metrics are left: still frames report no
  // motion.
  ASSERT_EQ(0, hub_.SetAllowContentAnalysis(false, false));
  observer.motion_levels.clear();
  for (int i = 0; i < 4; ++i) deliver_flat(20);
  EXPECT_EQ(std::vector<int>(4, 0), observer.motion_levels);
  ASSERT_EQ(0, hub_.RegisterCodecObserver(nullptr));
}

TEST_F(ViEEncoderTest, EncodedFrameReportsStartWithAKeyFrameAfterOneRequest) {
  for (int i = 0; i < 3; ++i) Deliver();  // key, delta, delta: nobody listens
  RecordingObserver observer;
  ASSERT_EQ(0, hub_.RegisterCodecObserver(&observer));
  EXPECT_EQ(-1, hub_.RegisterCodecObserver(&observer)) << "one observer at a time";
  const size_t before = transport_.Keys().size();
  for (int i = 0; i < 6; ++i) Deliver();
  const std::vector<bool> keys = transport_.Keys();
  int key_frames = 0;
  for (size_t i = before; i < keys.size(); ++i) key_frames += keys[i] ? 1 : 0;
  EXPECT_EQ(1, key_frames) << "exactly one key-frame request";
  ASSERT_FALSE(observer.keys.empty());
  EXPECT_TRUE(observer.keys.front());
  EXPECT_LT(observer.keys.size(), keys.size() - before) << "the delta frame before the key frame is not reported";
  ASSERT_EQ(0, hub_.RegisterCodecObserver(nullptr));
}

// The first call into a StallingObserver stalls until the deregistering
// thread is on its way, then gives the deregistration 200 ms to return, which
// it must not do while the call runs.
struct StallProbe {
  void InsideCall() {
    std::unique_lock<std::mutex> lock(mutex);
    if (entered) return;
    entered = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(30), [this] { return deregistering; });
    changed.wait_for(lock, std::chrono::milliseconds(200), [this] { return deregistered; });
    returned_during_call = deregistered;
  }
  bool WaitUntilEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [this] { return entered; });
  }
  bool Entered() {
    std::lock_guard<std::mutex> lock(mutex);
    return entered;
  }
  void Set(bool StallProbe::*flag) {
    std::lock_guard<std::mutex> lock(mutex);
    this->*flag = true;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool deregistering = false;
  bool deregistered = false;
  bool returned_during_call = false;
};

// An encoder observer and effect filter that hands every call, of either
// kind, to Body::Call().
template <typename Body>
struct EveryCallTo : public ViEEncoderObserver, public ViEEffectFilter, public Body {
  using Body::Body;
  void OnSendRates(int, uint32_t, uint32_t) override { this->Call(); }
  void OnExperienceIndex(int, int, uint32_t, uint32_t, uint32_t, uint32_t) override { this->Call(); }
  void OnEncodedFrame(const uint8_t*, uint32_t, bool, uint8_t, int64_t, int64_t) override { this->Call(); }
  int Transform(int, unsigned char*, unsigned int, unsigned int, unsigned int) override {
    this->Call();
    return 0;
  }
};

struct Stall {
  explicit Stall(StallProbe* p) : probe(p) {}
  // Touches the observer after the stall: deleted by then, AddressSanitizer
  // reports it.
  void Call() {
    probe->InsideCall();
    ++calls;
  }

  StallProbe* const probe;
  int calls = 0;
};
using StallingObserver = EveryCallTo<Stall>;

// Deregistering the observer (or the effect filter) while the hub is calling
// it on another thread waits for that call to end, so the caller may delete
// the observer as soon as the deregistration returns; also when the
// deregistration comes from inside a call of the effect filter.
TEST_F(ViEEncoderTest, DeregistrationWaitsForTheCallInProgressOnAnotherThread) {
  // `deregister` from inside the effect filter's call on a frame delivered on
  // this thread; its result.
  auto inside_a_filter_call = [this](std::function<int()> deregister) {
    struct Filter : public ViEEffectFilter {
      int Transform(int, unsigned char*, unsigned int, unsigned int, unsigned int) override {
        if (deregister) result = deregister();
        deregister = nullptr;
        return 0;
      }
      std::function<int()> deregister;
      int result = -2;
    } filter;
    filter.deregister = std::move(deregister);
    if (hub_.RegisterEffectFilter(&filter) != 0) return -3;
    Deliver();
    if (hub_.RegisterEffectFilter(nullptr) != 0) return -4;
    return filter.result;
  };
  struct Case {
    const char* call;
    std::function<int(StallingObserver*)> attach;
    std::function<void()> trigger;  // on the reporting thread
    std::function<int()> detach;
  } cases[] = {
      {"OnEncodedFrame", [this](StallingObserver* o) { return hub_.RegisterCodecObserver(o); },
       [this] { Deliver(); }, [this] { return hub_.RegisterCodecObserver(nullptr); }},
      {"OnSendRates", [this](StallingObserver* o) { return hub_.RegisterCodecObserver(o); },
       [this] { hub_.SendStatistics(500000, 20); }, [this] { return hub_.RegisterCodecObserver(nullptr); }},
      {"OnExperienceIndex", [this](StallingObserver* o) { return hub_.RegisterCodecObserver(o); },
       [this] { hub_.SetVideoQMSettings(20, 320, 180); }, [this] { return hub_.RegisterCodecObserver(nullptr); }},
      {"Transform", [this](StallingObserver* o) { return hub_.RegisterEffectFilter(o); }, [this] { Deliver(); },
       [this] { return hub_.RegisterEffectFilter(nullptr); }},
      {"OnExperienceIndex, deregistered inside a filter call",
       [this](StallingObserver* o) { return hub_.RegisterCodecObserver(o); },
       [this] { hub_.SetVideoQMSettings(20, 320, 180); },
       [this, inside_a_filter_call] {
         return inside_a_filter_call([this] { return hub_.RegisterCodecObserver(nullptr); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    StallProbe probe;
    StallingObserver* observer = new StallingObserver(&probe);
    ASSERT_EQ(0, c.attach(observer));
    // A delta frame before the first reported key frame is not reported.
    std::thread reporter([&] {
      for (int i = 0; i < 5 && !probe.Entered(); ++i) c.trigger();
    });
    EXPECT_TRUE(probe.WaitUntilEntered());
    int detached = -1;
    std::thread deregistering([&] {
      probe.Set(&StallProbe::deregistering);
      detached = c.detach();
      probe.Set(&StallProbe::deregistered);
      delete observer;
    });
    testing_watchdog::FinishWithin(std::chrono::seconds(60), "the call and the deregistration", [&] {
      reporter.join();
      deregistering.join();
    });
    EXPECT_EQ(0, detached);
    EXPECT_FALSE(probe.returned_during_call) << "the deregistration returned while the call ran";
  }
}

// An observer or effect filter that deregisters from inside its own call
// does not wait for that call; the hub calls it no more.
TEST_F(ViEEncoderTest, DeregistrationFromInsideItsOwnCallReturns) {
  struct SelfRemoving : public ViEEncoderObserver, public ViEEffectFilter {
    explicit SelfRemoving(ViEEncoder* h) : hub(h) {}
    void OnSendRates(int, uint32_t, uint32_t) override { ++calls; }
    void OnExperienceIndex(int, int, uint32_t, uint32_t, uint32_t, uint32_t) override { ++calls; }
    void OnEncodedFrame(const uint8_t*, uint32_t, bool, uint8_t, int64_t, int64_t) override {
      ++calls;
      removed = hub->RegisterCodecObserver(nullptr);
    }
    int Transform(int, unsigned char*, unsigned int, unsigned int, unsigned int) override {
      ++calls;
      removed = hub->RegisterEffectFilter(nullptr);
      return 0;
    }
    ViEEncoder* const hub;
    int calls = 0;
    int removed = -1;
  };
  SelfRemoving observer(&hub_), filter(&hub_);
  ASSERT_EQ(0, hub_.RegisterCodecObserver(&observer));
  ASSERT_EQ(0, hub_.RegisterEffectFilter(&filter));
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "deregistrations from inside their own calls", [&] {
    for (int i = 0; i < 3; ++i) Deliver();  // the first one is a key frame
    hub_.SendStatistics(500000, 20);
  });
  EXPECT_EQ(1, observer.calls);
  EXPECT_EQ(0, observer.removed);
  EXPECT_EQ(1, filter.calls);
  EXPECT_EQ(0, filter.removed);
}

// Two threads deregistering from inside calls at the same time: the encoding
// thread from inside a frame's report (or the effect filter's call), the RTCP
// thread from inside the experience report. Neither waits for the other's
// call, so both return; then the hub calls neither again and goes on
// encoding and reporting.
TEST_F(ViEEncoderTest, TwoDeregistrationsFromInsideCallsAtOnceBothReturn) {
  // The first call on each side waits (bounded) until the other side's call
  // has begun, then deregisters.
  struct Participant : public ViEEncoderObserver, public ViEEffectFilter {
    void OnSendRates(int, uint32_t, uint32_t) override { ++calls; }
    void OnExperienceIndex(int, int, uint32_t, uint32_t, uint32_t, uint32_t) override {
      ++calls;
      rtcp_side.Call();
    }
    void OnEncodedFrame(const uint8_t*, uint32_t, bool, uint8_t, int64_t, int64_t) override {
      ++calls;
      encoding_side.Call();
    }
    int Transform(int, unsigned char*, unsigned int, unsigned int, unsigned int) override {
      ++calls;
      encoding_side.Call();
      return 0;
    }
    testing_watchdog::DeregisteringParticipant encoding_side;
    testing_watchdog::DeregisteringParticipant rtcp_side;
    std::atomic<int> calls{0};
  };
  struct Case {
    const char* name;
    bool as_filter;  // registered as the effect filter too (its call comes first on the encoding thread)
    std::function<int()> encoding_deregisters;
    std::function<int()> rtcp_deregisters;
  } cases[] = {
      {"the observer from OnEncodedFrame and from OnExperienceIndex", false,
       [this] { return hub_.RegisterCodecObserver(nullptr); }, [this] { return hub_.RegisterCodecObserver(nullptr); }},
      {"the observer from Transform, the filter from OnExperienceIndex", true,
       [this] { return hub_.RegisterCodecObserver(nullptr); }, [this] { return hub_.RegisterEffectFilter(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Participant participant;
    participant.encoding_side.deregister = c.encoding_deregisters;
    participant.rtcp_side.deregister = c.rtcp_deregisters;
    ASSERT_EQ(0, hub_.RegisterCodecObserver(&participant));
    if (c.as_filter) {
      ASSERT_EQ(0, hub_.RegisterEffectFilter(&participant));
    }
    // Thread 0 encodes, thread 1 reports as the RTCP thread does, each until
    // its side has deregistered.
    testing_watchdog::DeregisteringParticipant* const sides[2] = {&participant.encoding_side,
                                                                  &participant.rtcp_side};
    testing_watchdog::RunCrossDeregistrations("two deregistrations from inside calls", sides[0], sides[1], [&](int i) {
      for (int n = 0; n < 10 && !sides[i]->deregistered(); ++n) {
        if (i == 0) {
          Deliver();
        } else {
          hub_.SetVideoQMSettings(20, 320, 180);
        }
      }
    });
    const int calls = participant.calls.load();
    const size_t units = transport_.Keys().size();
    for (int i = 0; i < 3; ++i) Deliver();
    hub_.SetVideoQMSettings(20, 320, 180);
    hub_.SendStatistics(500000, 20);
    EXPECT_EQ(calls, participant.calls.load()) << "called after both deregistrations";
    EXPECT_EQ(units + 3, transport_.Keys().size()) << "the hub stopped encoding";
  }
}

// Two hubs, a thread inside a call of each (the observer's through
// SendStatistics, the effect filter's through a frame): each thread
// deregisters, from inside its call, what the other thread is inside on the
// other hub. Neither waits for the other's call (the mark of a deregistration
// from inside a call is the thread's, whichever hub it is on), so both
// return, and neither hub calls those observers or filters again.
TEST_F(ViEEncoderTest, DeregistrationsAcrossTwoHubsFromInsideCallsBothReturn) {
  enum Kind { kObserver, kFilter };
  using Participant = EveryCallTo<testing_watchdog::DeregisteringParticipant>;
  RecordingTransport other_transport;
  ViEEncoder other(0, 1, 1, process_thread_, &other_transport, &clock_);
  ASSERT_TRUE(other.Init());
  other.SendRtpRtcpModule().SetSSRC(kSsrc + 1);
  ASSERT_EQ(0, other.SetEncoder(OpenH264Codec(320, 180, 600, 100, 2000, 20)));
  ViEEncoder* const hubs[2] = {&hub_, &other};
  I420VideoFrame frames[2];
  auto draw = [&](int i) {
    clock_.AdvanceTimeMilliseconds(50);
    content_.Fill(index_++, &frames[i]);
    frames[i].set_render_time_ms(clock_.TimeInMilliseconds());
  };
  // A call of hubs[i]'s observer or effect filter, when one is registered.
  auto call = [&](int i, Kind kind) {
    if (kind == kObserver) {
      hubs[i]->SendStatistics(500000, 20);
    } else {
      hubs[i]->DeliverFrame(0, &frames[i]);
    }
  };
  struct Case {
    const char* name;
    Kind inside[2];  // thread i is inside a call of hubs[i]'s observer or filter
  } cases[] = {
      {"observers", {kObserver, kObserver}},
      {"effect filters", {kFilter, kFilter}},
      {"an observer and an effect filter", {kObserver, kFilter}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Participant participants[2];
    for (int i = 0; i < 2; ++i) {
      const int other_hub = 1 - i;
      const Kind removed = c.inside[other_hub];
      participants[i].deregister = [&hubs, other_hub, removed] {
        return removed == kObserver ? hubs[other_hub]->RegisterCodecObserver(nullptr)
                                    : hubs[other_hub]->RegisterEffectFilter(nullptr);
      };
      ASSERT_EQ(0, c.inside[i] == kObserver ? hubs[i]->RegisterCodecObserver(&participants[i])
                                            : hubs[i]->RegisterEffectFilter(&participants[i]));
      draw(i);  // here: the threads only deliver
    }
    testing_watchdog::RunCrossDeregistrations("deregistrations across two hubs", &participants[0], &participants[1],
                                              [&](int i) { call(i, c.inside[i]); });
    // Both kinds of call on both hubs: nobody is called any more.
    for (int i = 0; i < 2; ++i) {
      draw(i);
      call(i, kObserver);
      call(i, kFilter);
      EXPECT_EQ(1, participants[i].calls()) << "called after the deregistration, hub " << i;
    }
  }
}

// A filter that switches a capture observer on and off from inside its calls
// (which takes the capture module's locks) while another thread pushes
// pictures into the capturer (holding the module's callback lock while it
// queues them): the capturer's filter on the capture thread, and the hub's,
// reached through the hand-off of each frame to the hub. No lock of the
// capturer is held while either is called, so both threads finish.
TEST_F(ViEEncoderTest, FilterSwitchingACaptureObserverWhilePicturesArrive) {
  constexpr int kSwitches = 10;
  constexpr int kWidth = 320;
  constexpr int kHeight = 180;
  struct Switching : public ViEEffectFilter, public ViECaptureObserver {
    int Transform(int, unsigned char*, unsigned int, unsigned int, unsigned int) override {
      if (switches.load() >= kSwitches) return 0;
      // Lets the pushing thread come into the capture module meanwhile (a
      // frame pushed during a delivery; this is no check).
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (capturer->RegisterObserver(this) != 0 || capturer->DeRegisterObserver() != 0) ++failures;
      ++switches;
      return 0;
    }
    void CapturedFrameRate(int, unsigned char) override {}
    void NoPictureAlarm(int, CaptureAlarm) override {}
    ViECapturer* capturer = nullptr;
    std::atomic<int> switches{0};
    std::atomic<int> failures{0};
  };
  struct Case {
    const char* name;
    bool hubs_filter;
  } cases[] = {{"the capturer's filter", false}, {"the hub's filter, through the hand-off", true}};
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 0x80);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(9, 0, process_thread_));
    ASSERT_NE(nullptr, capturer);
    Switching filter;
    filter.capturer = capturer.get();
    ASSERT_EQ(0, capturer->RegisterFrameCallback(0, &hub_));
    ASSERT_EQ(0, c.hubs_filter ? hub_.RegisterEffectFilter(&filter) : capturer->RegisterEffectFilter(&filter));
    testing_watchdog::FinishWithin(std::chrono::seconds(60), "pictures pushed while the filter switches", [&] {
      std::thread pushing([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (filter.switches.load() < kSwitches && std::chrono::steady_clock::now() < deadline) {
          capturer->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()), kWidth, kHeight,
                                  kVideoI420);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      pushing.join();
    });
    EXPECT_EQ(kSwitches, filter.switches.load());
    EXPECT_EQ(0, filter.failures.load());
    EXPECT_EQ(0, c.hubs_filter ? hub_.RegisterEffectFilter(nullptr) : capturer->RegisterEffectFilter(nullptr));
    EXPECT_EQ(0, capturer->DeregisterFrameCallback(&hub_));
  }
}

// Denoising switched through its types on one thread while frames are
// encoded on another (the sanitizer trees check the switch against the frame
// in the pre-processor); frames keep being encoded.
TEST_F(ViEEncoderTest, DenoisingSwitchesWhileFramesFlow) {
  constexpr int kSwitches = 100;
  constexpr int kFrames = 30;
  std::atomic<int> switches{0};
  std::atomic<int> frames{0};
  std::thread encoding([&] {
    while (frames.load() < kFrames || switches.load() < kSwitches) {
      Deliver();
      ++frames;
    }
  });
  const VideoCodecDenoiseType types[] = {kDenoiseAlways, kDenoiseOff, kDenoiseDarkOnly, kDenoiseOff};
  while (switches.load() < kSwitches || frames.load() < kFrames) {
    EXPECT_EQ(0, hub_.EnableDenoising(types[switches.load() % 4]));
    ++switches;
  }
  encoding.join();
  EXPECT_EQ(static_cast<size_t>(frames.load()), transport_.Keys().size());
}

// The protection and content-analysis switches, each set from two threads at
// once (the ThreadSanitizer tree checks the hub's stored switches); the hub
// goes on encoding with whatever they left.
TEST_F(ViEEncoderTest, SwitchesSetFromTwoThreadsAtOnce) {
  constexpr int kRounds = 200;
  struct Case {
    const char* name;
    std::function<int(int)> set;  // the i-th setting
  } cases[] = {
      {"UpdateProtectionMethod", [this](int i) { return hub_.UpdateProtectionMethod(i % 2 == 0, i / 2 % 2 == 0); }},
      {"SetAllowContentAnalysis", [this](int i) { return hub_.SetAllowContentAnalysis(i % 3 == 0, i % 5 == 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto switching = [&c](int first) {
      for (int i = first; i < first + kRounds; ++i) EXPECT_EQ(0, c.set(i));
    };
    std::thread one(switching, 0);
    std::thread other(switching, 1);
    one.join();
    other.join();
    const size_t units = transport_.Keys().size();
    Deliver();
    EXPECT_EQ(units + 1, transport_.Keys().size());
  }
}

TEST_F(ViEEncoderTest, KeyFrameWhileAnotherChannelDropsDeltasDropsTheNextFrameOnly) {
  Deliver();  // the first key frame
  ASSERT_EQ(0, hub_.DropDeltaAfterKey(true));
  ASSERT_EQ(0, hub_.SendKeyFrame());
  Deliver();  // key frame: the next one is dropped
  Deliver();  // dropped
  Deliver();
  const std::vector<bool> keys = transport_.Keys();
  ASSERT_EQ(3u, keys.size());
  EXPECT_TRUE(keys[1]);
  EXPECT_FALSE(keys[2]);
  EXPECT_EQ(0, hub_.DropDeltaAfterKey(false));
  EXPECT_EQ(-1, hub_.DropDeltaAfterKey(false));
}

TEST_F(ViEEncoderTest, SimulatorFeedsAdaptationAndStopsWhileReporting) {
  clock_.AdvanceTimeMilliseconds(6000);
  ASSERT_EQ(0, hub_.SetNetworkConditionSimulator(true));
  for (int i = 0; i < 2000 && hub_.SimulatorForTesting().case_index() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(1, hub_.SimulatorForTesting().case_index()) << "one step per 5,500 ms of the fake clock";
  // Case 0 (450 kbit/s, no loss) reached the adaptation: its target moved down
  // to the limit (the report's rate is far below the target).
  EXPECT_EQ(100000u, hub_.AdaptationForTesting().lower_limit());
  EXPECT_EQ(0, hub_.SetNetworkConditionSimulator(false));
  EXPECT_FALSE(hub_.SimulatorForTesting().ThreadRunningForTesting());
}

// The adaptation's and the simulator's traces carry the hub's module id:
// engine id in the upper 16 bits, channel id in the lower.
TEST_F(ViEEncoderTest, AdaptationAndSimulatorTraceWithTheHubsModuleId) {
  ViEEncoder hub(3, 7, 1, process_thread_, &transport_, &clock_);
  ASSERT_TRUE(hub.Init());
  VideoCodec codec = OpenH264Codec(320, 180, 600, 100, 2000, 20);
  codec.mode = kScreensharing;
  ASSERT_EQ(0, hub.SetEncoder(codec));
  testing_log::LogLines lines;
  Trace::set_level_filter(kTraceInfo | kTraceWarning);
  clock_.AdvanceTimeMilliseconds(5001);
  hub.OnNetworkChanged(2500000, 0, 10);                // no loss, above the probe: traced as "other"
  (void)hub.SimulatorForTesting().StopNetSimulatorThread();  // not running: a warning
  Trace::set_level_filter(0);
  for (const char* what :
       {"NeedResponseNetworkChange() in other network", "StopNetSimulatorThread: net simulator thread not running"}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(1, lines.Count(what)) << ::testing::PrintToString(lines.Lines());
    EXPECT_EQ(1, lines.Count(std::string("VIDEO:    3     7;") + what));
  }
}

// Records the VP8 block of every encode and hands back a small picture.
class RecordingVp8Encoder : public VideoEncoder {
 public:
  int32_t InitEncode(const VideoCodec*, int32_t, uint32_t) override { return 0; }
  bool NegotiateColorFormat(RawVideoType offered, RawVideoType& preferred, bool& answered) override {
    preferred = kVideoI420;
    answered = true;
    return offered == kVideoI420;
  }
  int32_t Encode(const IRawVideoFrame& frame, const CodecSpecificInfo* info,
                 const std::vector<VideoFrameType>*) override {
    seen.push_back(info != nullptr ? info->codecSpecific.VP8 : CodecSpecificInfoVP8{});
    EncodedImage image(bytes, sizeof(bytes), sizeof(bytes));
    image._frameType = kKeyFrame;
    image._timeStamp = frame.timestamp();
    image._encodedWidth = static_cast<uint32_t>(frame.width());
    image._encodedHeight = static_cast<uint32_t>(frame.height());
    image._completeFrame = true;
    return callback_ != nullptr ? callback_->Encoded(image, nullptr, nullptr) : -1;
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t SetChannelParameters(uint32_t, int) override { return 0; }
  int32_t SetRates(uint32_t, uint32_t) override { return 0; }

  std::vector<CodecSpecificInfoVP8> seen;
  uint8_t bytes[64] = {1, 2, 3};
  EncodedImageCallback* callback_ = nullptr;
};

// SLI and RPSI from the box reach the next VP8 encode once, and only when
// they name our SSRC; a changed SSRC carries the feedback over.
TEST_F(ViEEncoderTest, SliAndRpsiFromRtcpReachTheNextVp8FrameOnce) {
  static RecordingVp8Encoder vp8;  // outlives the hub, which releases it
  VideoCodec codec;
  ClearVideoCodec(&codec);
  ASSERT_TRUE(VCMCodecDataBase::Codec(kVideoCodecVP8, &codec));
  codec.width = 320;
  codec.height = 180;
  ASSERT_EQ(0, hub_.RegisterExternalEncoder(&vp8, codec.plType, false));
  ASSERT_EQ(0, hub_.SetEncoder(codec));
  EXPECT_FALSE(hub_.SetSsrcs({}));
  ASSERT_TRUE(hub_.SetSsrcs({kSsrc}));
  ASSERT_EQ(0, hub_.SendRtpRtcpModule().SetSSRC(kSsrc + 1));  // the hub hears of the change

  std::vector<uint8_t> rtcp;
  rtcp::BuildSli(&rtcp, kBoxSsrc, kSsrc + 1, 33);
  rtcp::BuildRpsi(&rtcp, kBoxSsrc, kSsrc + 1, static_cast<uint8_t>(codec.plType), 5000);
  rtcp::BuildSli(&rtcp, kBoxSsrc, kSsrc + 7, 12);  // another stream's: ignored
  ASSERT_EQ(0, hub_.SendRtpRtcpModule().IncomingRtcpPacket(rtcp.data(), static_cast<uint16_t>(rtcp.size())));
  Deliver();
  Deliver();
  ASSERT_EQ(2u, vp8.seen.size());
  EXPECT_TRUE(vp8.seen[0].hasReceivedSLI);
  EXPECT_EQ(33, vp8.seen[0].pictureIdSLI);
  EXPECT_TRUE(vp8.seen[0].hasReceivedRPSI);
  EXPECT_EQ(5000u, vp8.seen[0].pictureIdRPSI);
  EXPECT_FALSE(vp8.seen[1].hasReceivedSLI);
  EXPECT_FALSE(vp8.seen[1].hasReceivedRPSI);
}

// The hub's getters and recorders against what was sent.
TEST_F(ViEEncoderTest, GettersAndRecordersReportWhatWasSent) {
  const std::string base = ::testing::TempDir() + "vie_encoder_" + std::to_string(::getpid());
  const std::string outgoing = base + "_outgoing.yuv", debug = base + "_debug.yuv";
  ASSERT_EQ(0, hub_.GetOutgoingFileRecorder().StartRecording(outgoing.c_str()));
  EXPECT_EQ(-1, hub_.GetOutgoingFileRecorder().StartRecording(outgoing.c_str()));
  ASSERT_EQ(0, hub_.StartDebugRecording(debug.c_str()));
  for (int i = 0; i < 4; ++i) Deliver();
  ASSERT_EQ(0, hub_.GetOutgoingFileRecorder().StopRecording());
  EXPECT_EQ(-1, hub_.GetOutgoingFileRecorder().StopRecording());
  ASSERT_EQ(0, hub_.StopDebugRecording());
  Deliver();  // neither records any more
  const long frame_bytes = 320 * 180 * 3 / 2;
  struct FileCase {
    const std::string& path;
    long bytes;
  } files[] = {{outgoing, 4 * frame_bytes}, {debug, 4 * frame_bytes}};
  for (const FileCase& f : files) {
    SCOPED_TRACE(f.path);
    FILE* file = std::fopen(f.path.c_str(), "rb");
    ASSERT_NE(nullptr, file);
    std::fseek(file, 0, SEEK_END);
    EXPECT_EQ(f.bytes, std::ftell(file));
    std::fclose(file);
    std::remove(f.path.c_str());
  }
  EXPECT_EQ(-1, hub_.StartDebugRecording(nullptr));
  EXPECT_EQ(-1, hub_.GetOutgoingFileRecorder().StartRecording((base + "/missing/x.yuv").c_str()));

  uint32_t key = 0, delta = 0;
  ASSERT_EQ(0, hub_.SendCodecStatistics(&key, &delta));
  EXPECT_EQ(5u, key + delta);
  EXPECT_GE(key, 1u);
  uint32_t bandwidth = 0;
  ASSERT_EQ(0, hub_.EstimatedSendBandwidth(&bandwidth));
  EXPECT_EQ(600000u, bandwidth);  // the start rate until the box reports
  EXPECT_EQ(4, ViEEncoder::NumberOfCodecs());
  VideoCodec codec;
  ASSERT_EQ(0, ViEEncoder::GetCodec(0, &codec));
  EXPECT_EQ(kVideoCodecVP8, codec.codecType);
  EXPECT_EQ(-1, ViEEncoder::GetCodec(9, &codec));
  uint8_t config[64];
  EXPECT_EQ(-1, hub_.GetCodecConfigParameters(config, sizeof(config)));  // OpenH264 has none
  EXPECT_EQ(0, hub_.ScaleInputImage(true));
  EXPECT_EQ(&hub_.GetPacedSender(), &hub_.GetPacedSender());
}

// With pacing on and a transport that never gets its turn (the pacer is not
// processed), frames wait in the pacer's queue; the hub drops frames while
// the queue is at least the larger of 200 ms and twice the target delay.
TEST_F(ViEEncoderTest, BufferingModeDropsFramesWhileTheStalledPacerQueueIsFull) {
  struct Case {
    int target_delay_ms;
    uint32_t encoded;  // frames 50 ms apart before the queue reaches the limit
  } cases[] = {{50, 4}, {300, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target_delay_ms);
    RecordingTransport transport;
    ViEEncoder hub(0, 1 + c.target_delay_ms, 1, process_thread_, &transport, &clock_);
    ASSERT_TRUE(hub.Init());
    ASSERT_EQ(0, hub.SendRtpRtcpModule().SetSSRC(kSsrc));
    ASSERT_EQ(0, hub.SetEncoder(OpenH264Codec(320, 180, 600, 100, 2000, 20)));
    hub.GetPacedSender().SetStatus(true);
    hub.SetSenderBufferingMode(c.target_delay_ms);
    for (int i = 0; i < 20; ++i) {
      clock_.AdvanceTimeMilliseconds(50);
      content_.Fill(index_++, &frame_);
      frame_.set_render_time_ms(clock_.TimeInMilliseconds());
      hub.DeliverFrame(0, &frame_);
    }
    uint32_t key = 0, delta = 0;
    ASSERT_EQ(0, hub.SendCodecStatistics(&key, &delta));
    EXPECT_EQ(c.encoded, key + delta);
    EXPECT_TRUE(transport.units.empty());  // everything still waits in the pacer
    EXPECT_GE(hub.GetPacedSender().QueueInMs(), std::max(200, 2 * c.target_delay_ms));
  }
}

TEST(ViEEncoderMotionTest, MotionLevelThresholds) {
  struct Case {
    float magnitude;
    uint8_t level;
  } cases[] = {{0.0f, 0}, {0.02f, 0}, {0.021f, 1}, {0.075f, 1}, {0.076f, 2}};
  for (const Case& c : cases) {
    VideoContentMetrics m;
    m.motion_magnitude = c.magnitude;
    EXPECT_EQ(c.level, ViEEncoder::MotionLevel(&m)) << c.magnitude;
  }
  EXPECT_EQ(0, ViEEncoder::MotionLevel(nullptr));
}

}  // namespace
}  // namespace webrtc
