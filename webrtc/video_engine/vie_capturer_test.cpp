#include "webrtc/video_engine/vie_capturer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/alloc_counter/alloc_counter.h"
#include "testing/child_process/forked_child.h"
#include "testing/video/encoding_capture_device.h"
#include "testing/watchdog/cross_deregistration.h"
#include "testing/watchdog/flag.h"
#include "testing/watchdog/meeting.h"
#include "testing/watchdog/thread_state.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/event_wrapper.h"

namespace webrtc {
namespace {

using Clock_ = std::chrono::steady_clock;

// A consumer that encodes slowly and checks, while it "encodes", that the
// pushing thread cannot queue another frame. It records each frame with its
// render time and first four luma bytes, and the delays it is told.
class SlowEncoder : public ViEFrameCallback {
 public:
  explicit SlowEncoder(std::shared_ptr<ViECapturer>* capturer) : capturer_(capturer) {
    frames.reserve(4096);
    render_times.reserve(4096);
    numbers.reserve(4096);
  }
  void DeliverFrame(int, IRawVideoFrame* frame, int, const uint32_t*) override {
    const int queued_before = (*capturer_)->QueuedFramesForTesting();
    const int pending = queued_before - delivered.load();
    if (pending > max_pending) max_pending = pending;
    if (encode_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(encode_ms));
    if ((*capturer_)->QueuedFramesForTesting() != queued_before) ++queued_while_encoding;
    if (frames.size() < frames.capacity()) {
      frames.push_back(frame);
      render_times.push_back(frame->render_time_ms());
      uint32_t number = 0;
      std::memcpy(&number, frame->buffer(kYPlane), sizeof number);
      numbers.push_back(number);
    }
    ++delivered;
  }
  void DelayChanged(int, int frame_delay) override { delays.push_back(frame_delay); }
  int GetCurrentEncodingFrameRate() override { return rate; }
  int GetPreferedFrameSettings(int*, int*, int*) override { return -1; }
  void ProviderDestroyed(int) override {}
  bool OnNegotiateColorFormatWithEncoder(int, RawVideoType, RawVideoType& preferred, bool& answered) override {
    ++negotiations;
    preferred = kVideoI420;
    answered = true;
    return true;
  }

  std::atomic<int> rate{0};
  int encode_ms = 0;
  std::atomic<int> delivered{0};
  std::atomic<int> negotiations{0};
  int max_pending = 0;
  int queued_while_encoding = 0;
  std::vector<IRawVideoFrame*> frames;
  std::vector<int64_t> render_times;
  std::vector<uint32_t> numbers;  // the first four luma bytes
  std::vector<int> delays;        // reported by the provider

 private:
  std::shared_ptr<ViECapturer>* capturer_;
};

class ViECapturerTest : public testing::Test {
 protected:
  ViECapturerTest() : encoder_(&capturer_), picture_(kWidth * kHeight * 3 / 2, 90) {
    capturer_ = ViECapturer::CreateViECapture(1, 0, process_thread_);
  }
  ~ViECapturerTest() override {
    if (capturer_ != nullptr) {
      capturer_->DeregisterFrameCallback(&encoder_);
      capturer_.reset();
    }
  }

  int Push() {
    return capturer_->IncomingFrame(picture_.data(), static_cast<unsigned>(picture_.size()), kWidth, kHeight,
                                    kVideoI420);
  }
  // Waits (bounded) until everything queued has been delivered.
  bool Drain() {
    const auto deadline = Clock_::now() + std::chrono::seconds(10);
    while (encoder_.delivered.load() < capturer_->QueuedFramesForTesting()) {
      if (Clock_::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  static constexpr int kWidth = 320;
  static constexpr int kHeight = 180;
  ProcessThread process_thread_;
  std::shared_ptr<ViECapturer> capturer_;
  SlowEncoder encoder_;
  std::vector<uint8_t> picture_;
};

TEST_F(ViECapturerTest, RoadDropsToTheEncoderRateOnThreads) {
  // The rate rule on the capture module's clock, stepped 20 ms a picture:
  // the count does not depend on the machine's pace. Each picture kept is
  // delivered (on the capture thread) before the next is pushed.
  SimulatedClock clock(1000000);
  std::shared_ptr<ViECapturer> capturer = ViECapturer::CreateViECapture(2, 0, process_thread_, &clock);
  ASSERT_NE(nullptr, capturer);
  SlowEncoder encoder(&capturer);
  encoder.rate = 18;
  encoder.encode_ms = 2;
  ASSERT_EQ(0, capturer->RegisterFrameCallback(0, &encoder));
  // The first frame teaches the provider the rate; then 50 frames a second
  // for 3 s.
  for (int i = 0; i < 150; ++i) {
    capturer->IncomingFrame(picture_.data(), static_cast<unsigned>(picture_.size()), kWidth, kHeight, kVideoI420);
    const auto deadline = Clock_::now() + std::chrono::seconds(10);
    while (encoder.delivered.load() < capturer->QueuedFramesForTesting() && Clock_::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(capturer->QueuedFramesForTesting(), encoder.delivered.load()) << "picture " << i;
    clock.AdvanceTimeMilliseconds(20);
  }
  const int delivered = encoder.delivered.load();
  EXPECT_GE(delivered, 18 * 3 - 2);
  EXPECT_LE(delivered, 18 * 3 + 2);
  EXPECT_EQ(1, encoder.negotiations.load()) << "negotiated once, then cached";
  EXPECT_EQ(18, capturer->GetCurrentEncodingFrameRate());
  capturer->DeregisterFrameCallback(&encoder);
  capturer.reset();
}

TEST_F(ViECapturerTest, SlowEncoderPacesTheProducerThroughAPoolOfEight) {
  encoder_.encode_ms = 8;
  ASSERT_EQ(0, capturer_->RegisterFrameCallback(0, &encoder_));
  // Pushes 2 ms apart (distinct render times); each copy that meets an
  // encode waits for it.
  for (int i = 0; i < 40; ++i) {
    Push();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(Drain());
  EXPECT_EQ(0, encoder_.queued_while_encoding) << "a copy completed during an encode";
  EXPECT_LE(encoder_.max_pending, 7);
  EXPECT_GE(capturer_->QueuedFramesForTesting(), 20);
  EXPECT_EQ(capturer_->QueuedFramesForTesting(), encoder_.delivered.load());
  std::set<IRawVideoFrame*> distinct(encoder_.frames.begin(), encoder_.frames.end());
  EXPECT_LE(distinct.size(), 8u) << "pooled frames only";
  for (size_t i = 1; i < encoder_.render_times.size(); ++i) {
    ASSERT_LT(encoder_.render_times[i - 1], encoder_.render_times[i]) << "delivered in order";
  }
}

TEST_F(ViECapturerTest, StopCaptureDropsFramesUntilInitRestartsTheThread) {
  ASSERT_EQ(0, capturer_->RegisterFrameCallback(0, &encoder_));
  EXPECT_TRUE(capturer_->CaptureThreadRunningForTesting());
  ASSERT_EQ(0, capturer_->OnStopCapture());
  EXPECT_FALSE(capturer_->CaptureThreadRunningForTesting());
  EXPECT_EQ(0, capturer_->OnStopCapture()) << "stopping twice is fine";
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a render time of its own
  EXPECT_EQ(0, Push()) << "the module's result, although the capturer drops the frame";
  EXPECT_EQ(0, capturer_->QueuedFramesForTesting());

  ASSERT_EQ(0, capturer_->OnCaptureInit(kWidth, kHeight, kVideoI420, 0, 0));
  EXPECT_TRUE(capturer_->CaptureThreadRunningForTesting());
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Push();
  ASSERT_TRUE(Drain());
  EXPECT_EQ(1, encoder_.delivered.load());
  capturer_->Stop();
  EXPECT_TRUE(capturer_->CaptureThreadRunningForTesting()) << "after OnCaptureInit, Stop keeps the thread";
}

TEST_F(ViECapturerTest, NegotiateColorFormatAcceptsPlanarI420Layouts) {
  struct Case {
    RawVideoType offered;
    bool accepted;
  } cases[] = {{kVideoI420, true}, {kVideoYV12, true}, {kVideoNV12, false}, {kVideoYUY2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.offered));
    RawVideoType preferred = kVideoNV21;
    bool answered = false;
    EXPECT_EQ(c.accepted, capturer_->NegotiateColorFormat(c.offered, preferred, answered));
    EXPECT_TRUE(answered);
    EXPECT_EQ(kVideoI420, preferred);
  }
}

TEST_F(ViECapturerTest, StatisticsStepsFollowTheRegistrationRules) {
  EXPECT_EQ(-1, capturer_->EnableDeflickering(false)) << "not enabled";
  EXPECT_EQ(0, capturer_->EnableDeflickering(true));
  EXPECT_EQ(-1, capturer_->EnableDeflickering(true)) << "already enabled";
  EXPECT_EQ(-1, capturer_->EnableBrightnessAlarm(false));
  EXPECT_EQ(0, capturer_->EnableBrightnessAlarm(true));
  EXPECT_EQ(-1, capturer_->EnableBrightnessAlarm(true));
  ASSERT_EQ(0, capturer_->RegisterFrameCallback(0, &encoder_));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Push();
  ASSERT_TRUE(Drain());
  EXPECT_EQ(1, encoder_.delivered.load()) << "frames still flow with both steps on";
  EXPECT_EQ(0, capturer_->EnableDeflickering(false));
  EXPECT_EQ(0, capturer_->EnableBrightnessAlarm(false));
}

TEST_F(ViECapturerTest, FramePathAllocatesNothingAfterWarmUp) {
  if (!testing_alloc::Available()) GTEST_SKIP() << "allocation counting needs the plain allocator";
  ASSERT_EQ(0, capturer_->RegisterFrameCallback(0, &encoder_));
  // Each frame is delivered before the next is pushed (2 ms apart, so their
  // capture times differ), so a busy machine cannot make the capture thread
  // replace a pending frame.
  auto push_some = [this](int n) {
    for (int i = 0; i < n; ++i) {
      Push();
      ASSERT_TRUE(Drain());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  push_some(12);  // fills the pool and the module's frame
  ASSERT_TRUE(Drain());
  testing_alloc::Start();
  push_some(40);
  const bool drained = Drain();
  const int64_t allocations = testing_alloc::Stop();
  ASSERT_TRUE(drained);
  EXPECT_EQ(0, allocations);
  EXPECT_GE(encoder_.delivered.load(), 40);
}

// Records coded pictures handed on by the encoder-capture path.
class RecordingEncodedCallback : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info, const RTPFragmentationHeader*) override {
    bytes.emplace_back(image._buffer, image._buffer + image._length);
    timestamps.push_back(image._timeStamp);
    keys.push_back(image._frameType == kKeyFrame);
    codecs.push_back(info != nullptr ? info->codecType : kVideoCodecUnknown);
    return 0;
  }
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<uint32_t> timestamps;
  std::vector<bool> keys;
  std::vector<VideoCodecType> codecs;
};

// Coded pictures go on at once to the encode-complete callback, 90 kHz
// timestamps from the render time less the capture delay; unknown codec
// types and empty pictures are not passed on. The encoder operations answer
// "uninitialised": the external device cannot encode.
TEST_F(ViECapturerTest, EncodedPicturesGoToTheEncodeCompleteCallback) {
  RecordingEncodedCallback callback;
  ASSERT_EQ(0, capturer_->RegisterEncodeCompleteCallback(&callback));
  capturer_->OnCaptureDelayChanged(1, 10);
  struct Case {
    const char* name;
    std::vector<uint8_t> picture;
    VideoCodecType codec;
    bool passed_on;
    bool key;
  } cases[] = {
      {"IDR", {0, 0, 0, 1, 0x65, 0x88}, kVideoCodecH264, true, true},
      {"delta", {0, 0, 0, 1, 0x41, 0x9A}, kVideoCodecOpenH264, true, false},
      {"unknown codec", {0, 0, 0, 1, 0x65, 0x88}, kVideoCodecUnknown, false, false},
      {"empty", {}, kVideoCodecH264, false, false},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoFrame frame;
    frame.buffer = c.picture;
    frame.length = c.picture.size();
    frame.render_time_ms = 50000010;
    capturer_->OnIncomingCapturedEncodedFrame(1, frame, c.codec);
    if (c.passed_on) ++expected;
    ASSERT_EQ(expected, callback.bytes.size());
    if (!c.passed_on) continue;
    EXPECT_EQ(c.picture, callback.bytes.back());
    EXPECT_EQ(static_cast<uint32_t>(90ull * 50000000ull), callback.timestamps.back());  // modulo 2^32
    EXPECT_EQ(c.key, callback.keys.back());
    EXPECT_EQ(c.codec, callback.codecs.back());
  }
  VideoCodec codec;
  ClearVideoCodec(&codec);
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, capturer_->InitEncode(&codec, 1, 1200));
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, capturer_->SetRates(500, 30));
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, capturer_->SetChannelParameters(0, 10));
  ASSERT_EQ(0, capturer_->Release());
  VideoFrame after;
  after.buffer = {0, 0, 1, 0x65};
  after.length = 4;
  capturer_->OnIncomingCapturedEncodedFrame(1, after, kVideoCodecH264);
  EXPECT_EQ(expected, callback.bytes.size());  // no callback after Release
}

// A locally decoded picture reaches the consumers like a captured one.
TEST_F(ViECapturerTest, FrameToRenderDeliversToTheConsumers) {
  ASSERT_EQ(0, capturer_->RegisterFrameCallback(0, &encoder_));
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(kWidth, kHeight, kWidth, (kWidth + 1) / 2, (kWidth + 1) / 2));
  frame.set_render_time_ms(1234);
  ASSERT_EQ(0, capturer_->FrameToRender(frame));
  EXPECT_EQ(1, encoder_.delivered.load());
  ASSERT_EQ(1u, encoder_.render_times.size());
  EXPECT_EQ(1234, encoder_.render_times[0]);
}

// A capturer on a simulated clock: each picture is pushed 10 ms after the
// last and carries its number in its first four luma bytes, which the
// consumer reads back with the frame's render time.
class ViECapturerWhileFramesFlowTest : public testing::Test {
 protected:
  ViECapturerWhileFramesFlowTest() : clock_(1000000), encoder_(&capturer_), picture_(kWidth * kHeight * 3 / 2, 90) {
    capturer_ = ViECapturer::CreateViECapture(2, 0, process_thread_, &clock_);
  }
  ~ViECapturerWhileFramesFlowTest() override {
    if (capturer_ != nullptr) {
      capturer_->DeregisterFrameCallback(&encoder_);
      capturer_.reset();
    }
  }

  // Pushes numbered pictures while `more` holds; false when that took more
  // than a minute.
  bool PushWhile(const std::function<bool()>& more) {
    const auto deadline = Clock_::now() + std::chrono::seconds(60);
    while (more()) {
      if (Clock_::now() > deadline) return false;
      clock_.AdvanceTimeMilliseconds(10);
      const uint32_t number = static_cast<uint32_t>(push_times_ms_.size());
      std::memcpy(picture_.data(), &number, sizeof number);
      push_times_ms_.push_back(clock_.TimeInMilliseconds());
      push_results_.push_back(capturer_->IncomingFrame(picture_.data(), static_cast<unsigned>(picture_.size()),
                                                       kWidth, kHeight, kVideoI420));
    }
    return true;
  }
  // Waits (bounded) until everything queued has been delivered.
  bool Drain() {
    const auto deadline = Clock_::now() + std::chrono::seconds(10);
    while (encoder_.delivered.load() < capturer_->QueuedFramesForTesting()) {
      if (Clock_::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  static constexpr int kWidth = 320;
  static constexpr int kHeight = 180;
  SimulatedClock clock_;
  ProcessThread process_thread_;
  std::shared_ptr<ViECapturer> capturer_;
  SlowEncoder encoder_;
  std::vector<uint8_t> picture_;
  std::vector<int64_t> push_times_ms_;  // by picture number
  std::vector<int> push_results_;       // by picture number
};

// Deflickering, brightness detection and the effect filter switched on and
// off on another thread while frames flow: a step switched off is undone
// between frames, and a filter deleted as soon as its deregistration returns
// is not called again (the AddressSanitizer tree reports a step or filter
// used after its deletion, the ThreadSanitizer tree an unguarded switch).
TEST_F(ViECapturerWhileFramesFlowTest, ProcessingSwitchesWhileFramesFlow) {
  class CountingFilter : public ViEEffectFilter {
   public:
    explicit CountingFilter(std::atomic<int>* total) : total_(total) {}
    int Transform(int size, unsigned char* frame_buffer, unsigned int, unsigned int, unsigned int) override {
      for (int i = 0; i < size; i += 64) sum_ += frame_buffer[i];
      ++calls;
      ++*total_;
      return 0;
    }
    std::atomic<int> calls{0};

   private:
    std::atomic<int>* const total_;
    unsigned sum_ = 0;
  };
  constexpr int kRounds = 40;
  ASSERT_NE(nullptr, capturer_);
  ASSERT_EQ(0, capturer_->RegisterFrameCallback(0, &encoder_));
  std::atomic<int> filtered{0};
  std::atomic<int> rounds{0};
  std::atomic<bool> pushing{true};
  std::thread switching([&] {
    while (rounds.load() < kRounds) {
      EXPECT_EQ(0, capturer_->EnableDeflickering(true));
      EXPECT_EQ(0, capturer_->EnableBrightnessAlarm(true));
      auto* filter = new CountingFilter(&filtered);
      EXPECT_EQ(0, capturer_->RegisterEffectFilter(filter));
      // One frame through the filter, then everything off while the next
      // ones are on their way.
      while (filter->calls.load() == 0 && pushing.load()) std::this_thread::yield();
      EXPECT_EQ(0, capturer_->RegisterEffectFilter(nullptr));
      delete filter;
      EXPECT_EQ(0, capturer_->EnableDeflickering(false));
      EXPECT_EQ(0, capturer_->EnableBrightnessAlarm(false));
      const int level = capturer_->BrightnessLevelForTesting();
      EXPECT_TRUE(level >= 0 && level <= 2) << level;
      ++rounds;
    }
  });
  const bool pushed = PushWhile([&] { return rounds.load() < kRounds; });
  pushing = false;
  switching.join();
  ASSERT_TRUE(pushed) << "the switches did not keep up with the frames";
  ASSERT_TRUE(Drain());
  EXPECT_GE(filtered.load(), kRounds) << "every filter saw a frame";
  EXPECT_EQ(capturer_->QueuedFramesForTesting(), encoder_.delivered.load());
}

// The capture delay, set on one thread while frames flow, reaches the frame
// provider with the next frame (pushing thread) and is read on a third:
// every frame is moved earlier by one of the delays set, and every read
// gives one of them (the ThreadSanitizer tree checks the frame delay's lock).
TEST_F(ViECapturerWhileFramesFlowTest, CaptureDelaySetWhileFramesFlow) {
  const std::set<int64_t> kDelays = {0, 40, 80, 120};
  ASSERT_NE(nullptr, capturer_);
  ASSERT_EQ(0, capturer_->RegisterFrameCallback(0, &encoder_));
  std::atomic<int> changes{0};
  std::atomic<bool> pushing{true};
  std::thread setting([&] {
    const int delays[] = {40, 80, 120, 0};
    for (int i = 0; pushing.load() || i < 8; ++i) {
      EXPECT_EQ(0, capturer_->SetCaptureDelay(delays[i % 4]));
      ++changes;
      std::this_thread::yield();
    }
  });
  std::thread reading([&] {
    while (pushing.load()) {
      const int delay = capturer_->FrameDelay();
      EXPECT_EQ(1u, kDelays.count(delay)) << delay;
      std::this_thread::yield();
    }
  });
  const bool pushed = PushWhile([&] { return push_times_ms_.size() < 200 || changes.load() < 8; });
  pushing = false;
  setting.join();
  reading.join();
  ASSERT_TRUE(pushed);
  ASSERT_TRUE(Drain());
  ASSERT_FALSE(encoder_.numbers.empty());
  for (size_t i = 0; i < encoder_.numbers.size(); ++i) {
    const uint32_t number = encoder_.numbers[i];
    ASSERT_LT(number, push_times_ms_.size());
    const int64_t delay = push_times_ms_[number] - encoder_.render_times[i];
    EXPECT_EQ(1u, kDelays.count(delay)) << "frame " << number << " moved by " << delay << " ms";
  }
  for (int delay : encoder_.delays) EXPECT_EQ(1u, kDelays.count(delay)) << delay;
}

// The source may announce its format while it pushes pictures: each picture
// is taken in one announced format (the capability and the capture-init flag
// are read and written together; the ThreadSanitizer tree checks it). The
// encoder takes both formats, so the module delivers every picture, each with
// a render time of its own, and the capturer queues or drops (full queue)
// each one.
TEST_F(ViECapturerWhileFramesFlowTest, CaptureInitWhilePicturesArrive) {
  constexpr size_t kPictures = 200;
  ASSERT_NE(nullptr, capturer_);
  ASSERT_EQ(0, capturer_->RegisterFrameCallback(0, &encoder_));
  std::atomic<bool> pushing{true};
  std::atomic<int> announcements{0};
  std::thread source([&] {
    while (pushing.load() || announcements.load() < 2) {
      const bool planar = announcements.load() % 2 == 0;
      EXPECT_EQ(0, capturer_->OnCaptureInit(kWidth, kHeight, planar ? kVideoI420 : kVideoYV12, 0, 0));
      ++announcements;
    }
  });
  const bool pushed = PushWhile([&] { return push_times_ms_.size() < kPictures || announcements.load() < 2; });
  pushing = false;
  source.join();
  ASSERT_TRUE(pushed);
  ASSERT_TRUE(Drain());
  for (size_t i = 0; i < push_results_.size(); ++i) {
    ASSERT_EQ(0, push_results_[i]) << "picture " << i << " was not delivered by the capture module";
  }
  EXPECT_EQ(1, encoder_.negotiations.load()) << "negotiated once";
  EXPECT_EQ(static_cast<int>(push_results_.size()),
            capturer_->QueuedFramesForTesting() + capturer_->DroppedFramesForTesting());
  EXPECT_EQ(capturer_->QueuedFramesForTesting(), encoder_.delivered.load());
  EXPECT_GT(encoder_.delivered.load(), 0);
}

using testing_video::EncodingCaptureDevice;

// The channel's hub as the encoder-capture path sees it. Like a coding
// module, SetEncoder initialises the registered outside encoder and hands it
// the encode-complete callback, and dropping it releases it.
class FakeHub : public ViEEncodingFrameCallback {
 public:
  int32_t RegisterExternalEncoder(VideoEncoder* encoder, uint8_t pl_type, bool internal_source) override {
    external = encoder;
    external_type = pl_type;
    external_is_source = internal_source;
    return 0;
  }
  int32_t DeRegisterExternalEncoder(uint8_t pl_type) override {
    ++deregistrations;
    VideoEncoder* released = external;
    external = nullptr;
    return released != nullptr ? released->Release() : 0;
  }
  int32_t SetEncoder(const VideoCodec& codec) override {
    if (refuse_codec) return -1;
    if (external == nullptr) return 0;
    if (external->InitEncode(&codec, 1, 1200) != 0) return -1;
    return external->RegisterEncodeCompleteCallback(&coded);
  }
  void DeliverFrame(int, IRawVideoFrame*, int, const uint32_t*) override { ++raw_frames; }
  void DelayChanged(int, int) override {}
  int GetCurrentEncodingFrameRate() override { return 0; }
  int GetPreferedFrameSettings(int*, int*, int*) override { return -1; }
  void ProviderDestroyed(int) override {}
  bool OnNegotiateColorFormatWithEncoder(int, RawVideoType, RawVideoType&, bool&) override { return true; }

  bool refuse_codec = false;
  VideoEncoder* external = nullptr;
  uint8_t external_type = 0;
  bool external_is_source = false;
  int deregistrations = 0;
  int raw_frames = 0;
  RecordingEncodedCallback coded;
};

class EncoderCaptureTest : public testing::Test {
 protected:
  EncoderCaptureTest() : clock_(1000000), module_(new EncodingCaptureDevice(&clock_)), consumer_(&capturer_) {
    ClearVideoCodec(&codec_);
    codec_.codecType = kVideoCodecI420;
    codec_.plType = 124;
    codec_.width = 4;
    codec_.height = 2;
    codec_.maxFramerate = 25;
    capturer_ = ViECapturer::CreateViECapture(2, 0, module_, process_thread_);
  }
  ~EncoderCaptureTest() override {
    if (capturer_ != nullptr) {
      capturer_->DeregisterFrameCallback(&consumer_);
      capturer_->DeregisterFrameCallback(&hub_);
      capturer_.reset();
    }
    module_->Release();
  }
  // A 4 x 2 picture: luma 16 + i, chroma 128.
  static std::vector<uint8_t> Picture(int i) {
    std::vector<uint8_t> bytes(12, 128);
    std::fill(bytes.begin(), bytes.begin() + 8, static_cast<uint8_t>(16 + i));
    return bytes;
  }

  SimulatedClock clock_;
  ProcessThread process_thread_;
  EncodingCaptureDevice* module_;
  std::shared_ptr<ViECapturer> capturer_;
  FakeHub hub_;
  SlowEncoder consumer_;  // a local preview
  VideoCodec codec_;
};

// The device's encoder stands in for the hub's: the hub stops getting raw
// frames, the coding module's requests reach the device, and each coded
// picture goes both to the hub and, decoded locally, to the preview.
TEST_F(EncoderCaptureTest, DeviceEncodesForTheHubAndDecodesForThePreview) {
  ASSERT_NE(nullptr, capturer_);
  ASSERT_EQ(0, capturer_->RegisterFrameCallback(1, &hub_));
  ASSERT_EQ(0, capturer_->PreEncodeToViEEncoder(codec_, hub_, 1));
  EXPECT_EQ(capturer_.get(), hub_.external);
  EXPECT_EQ(124, hub_.external_type);
  EXPECT_TRUE(hub_.external_is_source) << "the device makes pictures of its own accord";
  EXPECT_TRUE(capturer_->IsFrameCallbackRegistered(&hub_));
  EXPECT_EQ(0, capturer_->NumberOfRegisteredFrameCallbacks()) << "no raw frames for the hub";
  ASSERT_EQ(std::vector<VideoCodecType>{kVideoCodecI420}, module_->configured);
  EXPECT_EQ(1200u, module_->last_payload_size);

  // The coding module's requests.
  struct Request {
    std::vector<VideoFrameType> types;
    FrameType asked;
  } requests[] = {{{kKeyFrame}, kVideoFrameKey}, {{kDeltaFrame}, kVideoFrameDelta}, {{kSkipFrame}, kFrameEmpty}};
  I420VideoFrame unused;
  for (const Request& r : requests) {
    ASSERT_EQ(0, capturer_->Encode(unused, nullptr, &r.types));
    EXPECT_EQ(r.asked, module_->asked.back());
  }
  EXPECT_EQ(0, capturer_->SetRates(800, 20));
  EXPECT_EQ(std::make_pair(800, 20), module_->rates);
  EXPECT_EQ(0, capturer_->SetChannelParameters(12, 40));
  EXPECT_EQ(std::make_pair(12, 40), module_->channel);

  // Without a preview nothing is decoded; with one, every picture is.
  ASSERT_EQ(0, module_->Push(Picture(0), kVideoCodecI420, 4, 2));
  ASSERT_EQ(1u, hub_.coded.bytes.size());
  EXPECT_EQ(0, consumer_.delivered.load());
  ASSERT_EQ(0, capturer_->RegisterFrameCallback(3, &consumer_));
  for (int i = 1; i <= 3; ++i) {
    clock_.AdvanceTimeMilliseconds(40);
    ASSERT_EQ(0, module_->Push(Picture(i), kVideoCodecI420, 4, 2));
    ASSERT_EQ(static_cast<size_t>(1 + i), hub_.coded.bytes.size());
    EXPECT_EQ(Picture(i), hub_.coded.bytes.back());
    EXPECT_EQ(static_cast<uint32_t>(90 * clock_.TimeInMilliseconds()), hub_.coded.timestamps.back());
    ASSERT_EQ(i, consumer_.delivered.load());
    IRawVideoFrame* decoded = consumer_.frames.back();
    EXPECT_EQ(4, decoded->width());
    EXPECT_EQ(2, decoded->height());
    EXPECT_EQ(16 + i, decoded->buffer(kYPlane)[0]);
  }
  EXPECT_EQ(0, hub_.raw_frames);

  // Starting the device asks it for the codec's format; the starter's
  // pointer is handed through.
  int surface = 0;
  ASSERT_EQ(0, capturer_->Start(CaptureCapability(), &surface));
  EXPECT_EQ(&surface, module_->started_opaque);
  EXPECT_EQ(4, module_->started_with.width);
  EXPECT_EQ(2, module_->started_with.height);
  EXPECT_EQ(25, module_->started_with.maxFPS);
  EXPECT_EQ(kVideoCodecI420, module_->started_with.codecType);

  // Dropping the hub ends the path: the device goes back to raw pictures.
  ASSERT_EQ(0, capturer_->DeregisterFrameCallback(&hub_));
  EXPECT_EQ(1, hub_.deregistrations);
  EXPECT_FALSE(capturer_->IsFrameCallbackRegistered(&hub_));
  EXPECT_EQ(kVideoCodecUnknown, module_->configured.back());
  clock_.AdvanceTimeMilliseconds(40);
  ASSERT_EQ(0, module_->Push(Picture(9), kVideoCodecI420, 4, 2));
  EXPECT_EQ(4u, hub_.coded.bytes.size()) << "no callback after Release";
  EXPECT_EQ(3, consumer_.delivered.load()) << "no decoder after Release";
}

// A codec change releases the device encoder: the hub takes raw frames again.
TEST_F(EncoderCaptureTest, ReleaseHandsTheHubBackToRawFrames) {
  ASSERT_EQ(0, capturer_->PreEncodeToViEEncoder(codec_, hub_, 1));
  ASSERT_EQ(0, capturer_->Release());
  EXPECT_EQ(kVideoCodecUnknown, module_->configured.back());
  EXPECT_EQ(1, capturer_->NumberOfRegisteredFrameCallbacks());
  EXPECT_TRUE(capturer_->IsFrameCallbackRegistered(&hub_));
}

TEST_F(EncoderCaptureTest, PreEncodeRefusals) {
  struct Case {
    const char* name;
    bool device_encodes;
    bool hub_refuses_codec;
    bool other_hub_first;
    int hub_deregistrations;
  } cases[] = {
      {"device does not encode", false, false, false, 0},
      {"hub refuses the codec", true, true, false, 1},
      {"another hub uses the device", true, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodingCaptureDevice* module = new EncodingCaptureDevice(&clock_);
    module->encodes = c.device_encodes;
    std::shared_ptr<ViECapturer> capturer = ViECapturer::CreateViECapture(3, 0, module, process_thread_);
    ASSERT_NE(nullptr, capturer);
    FakeHub first;
    if (c.other_hub_first) {
      ASSERT_EQ(0, capturer->PreEncodeToViEEncoder(codec_, first, 1));
    }
    FakeHub hub;
    hub.refuse_codec = c.hub_refuses_codec;
    EXPECT_EQ(-1, capturer->PreEncodeToViEEncoder(codec_, hub, 2));
    EXPECT_EQ(c.hub_deregistrations, hub.deregistrations);
    EXPECT_EQ(nullptr, hub.external);
    EXPECT_FALSE(capturer->IsFrameCallbackRegistered(&hub));
    if (c.other_hub_first) {
      EXPECT_EQ(0, capturer->DeregisterFrameCallback(&first));
    }
    capturer.reset();
    module->Release();
  }
}

// The capture observer's registration (observer lock, then the capture
// module's locks) runs against "ProcessThread"'s reports (the module's
// feedback lock, then the observer lock): one lock order, so neither side
// waits for the other however they interleave.
TEST(ViECapturerObserverTest, RegisterAndDeregisterRunAgainstTheModulesReports) {
  class CountingObserver : public ViECaptureObserver {
   public:
    void CapturedFrameRate(int, unsigned char) override { ++reports; }
    void NoPictureAlarm(int, CaptureAlarm) override { ++reports; }
    std::atomic<int> reports{0};
  } observer;
  SimulatedClock clock(1000000);
  VideoCaptureExternal* external = nullptr;
  videocapturemodule::VideoCaptureImpl* module = videocapturemodule::VideoCaptureImpl::Create(4, external, &clock);
  ProcessThread process_thread;  // not started: the reports come from the thread below
  std::shared_ptr<ViECapturer> capturer = ViECapturer::CreateViECapture(4, 0, module, process_thread);
  ASSERT_NE(nullptr, capturer);
  std::atomic<bool> done{false};
  std::atomic<int> passes{0};
  std::thread reports([&] {
    while (!done) {
      clock.AdvanceTimeMilliseconds(1000);
      module->Process();
      ++passes;
    }
  });
  for (int i = 0; i < 2000 || passes.load() < 2000; ++i) {
    ASSERT_EQ(0, capturer->RegisterObserver(&observer));
    std::this_thread::yield();
    ASSERT_EQ(0, capturer->DeRegisterObserver());
  }
  ASSERT_EQ(0, capturer->RegisterObserver(&observer));
  const int before = observer.reports.load();
  while (observer.reports.load() < before + 2) std::this_thread::yield();
  done = true;
  reports.join();
  EXPECT_EQ(0, capturer->DeRegisterObserver());
  capturer.reset();
  module->Release();
}

// Two capturers, a thread inside a call of each (the effect filter's through
// a frame, the capture observer's through a frame-rate report): each thread
// deregisters, from inside its call, what the other thread is inside on the
// other capturer. Neither waits for the other's call, so both return, and
// neither capturer calls those filters or observers again.
TEST(ViECapturerDeregistrationTest, AcrossTwoCapturersFromInsideCallsBothReturn) {
  enum Kind { kFilter, kObserver };
  struct Participant : public ViEEffectFilter,
                       public ViECaptureObserver,
                       public testing_watchdog::DeregisteringParticipant {
    int Transform(int, unsigned char*, unsigned int, unsigned int, unsigned int) override {
      Call();
      return 0;
    }
    void CapturedFrameRate(int, unsigned char) override { Call(); }
    void NoPictureAlarm(int, CaptureAlarm) override { Call(); }
  };
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  ProcessThread process_thread;  // not started: the reports come from the threads below
  std::shared_ptr<ViECapturer> capturers[2] = {
      ViECapturer::CreateViECapture(5, 0, process_thread),
      ViECapturer::CreateViECapture(6, 0, process_thread)};
  ASSERT_NE(nullptr, capturers[0]);
  ASSERT_NE(nullptr, capturers[1]);
  I420VideoFrame frames[2];
  for (I420VideoFrame& frame : frames) {
    ASSERT_EQ(0, frame.CreateEmptyFrame(kWidth, kHeight, kWidth, kWidth / 2, kWidth / 2));
  }
  // A call of capturers[i]'s filter or observer, when one is registered.
  auto call = [&](int i, Kind kind) {
    if (kind == kFilter) {
      EXPECT_EQ(0, capturers[i]->FrameToRender(frames[i]));
    } else {
      capturers[i]->OnCaptureFrameRate(0, 15);
    }
  };
  struct Case {
    const char* name;
    Kind inside[2];  // thread i is inside a call of capturers[i]'s filter or observer
  } cases[] = {
      {"effect filters", {kFilter, kFilter}},
      {"capture observers", {kObserver, kObserver}},
      {"an effect filter and a capture observer", {kFilter, kObserver}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Participant participants[2];
    for (int i = 0; i < 2; ++i) {
      ViECapturer* other = capturers[1 - i].get();
      const Kind removed = c.inside[1 - i];
      participants[i].deregister = [other, removed] {
        return removed == kFilter ? other->RegisterEffectFilter(nullptr) : other->DeRegisterObserver();
      };
      ASSERT_EQ(0, c.inside[i] == kFilter ? capturers[i]->RegisterEffectFilter(&participants[i])
                                          : capturers[i]->RegisterObserver(&participants[i]));
    }
    testing_watchdog::RunCrossDeregistrations("deregistrations across two capturers", &participants[0],
                                              &participants[1], [&](int i) { call(i, c.inside[i]); });
    // Both kinds of call on both capturers: nobody is called any more.
    for (int i = 0; i < 2; ++i) {
      call(i, kFilter);
      call(i, kObserver);
      capturers[i]->OnNoPictureAlarm(0, Raised);
      EXPECT_EQ(1, participants[i].calls()) << "called after the deregistration, capturer " << i;
      EXPECT_FALSE(capturers[i]->IsObserverRegistered());
    }
  }
}

// A consumer that records the raw type and thread of each frame, runs
// `on_first` from inside its first delivery and `on_later` from inside each
// later one, and answers the colour-format question once `answers` is set
// (taking NV12 when `accept_nv12` is).
class RecordingConsumer : public ViEFrameCallback {
 public:
  void DeliverFrame(int, IRawVideoFrame* frame, int, const uint32_t*) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      types_.push_back(frame->raw_video_type());
      threads_.push_back(static_cast<pid_t>(syscall(SYS_gettid)));
    }
    ++begun;
    // Once: deliveries by another capture thread may overlap the first.
    if (!first_seen.exchange(true)) {
      first_frame = frame;
      if (on_first) on_first();
    } else if (on_later) {
      on_later();
    }
    ++delivered;
  }
  void DelayChanged(int, int) override {}
  int GetCurrentEncodingFrameRate() override { return 0; }
  int GetPreferedFrameSettings(int*, int*, int*) override { return -1; }
  void ProviderDestroyed(int) override {
    destroyed_on = testing_watchdog::ThisTask();
    provider_destroyed = true;
  }
  bool OnNegotiateColorFormatWithEncoder(int, RawVideoType offered, RawVideoType& preferred, bool& answered) override {
    if (!answers) return false;  // the module asks again with the next picture
    answered = true;
    preferred = kVideoI420;
    return accept_nv12 && offered == kVideoNV12;
  }
  // Up to 30 s: a busy machine may serve the capture thread late.
  bool AwaitDelivered(int n) const { return AwaitCount(delivered, n); }
  bool AwaitBegun(int n) const { return AwaitCount(begun, n); }
  std::vector<RawVideoType> types() {
    std::lock_guard<std::mutex> lock(mutex_);
    return types_;
  }
  std::vector<pid_t> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

  std::function<void()> on_first;
  std::function<void()> on_later;
  IRawVideoFrame* first_frame = nullptr;  // set on the delivering thread before on_first
  std::atomic<bool> first_seen{false};
  std::atomic<bool> provider_destroyed{false};
  std::atomic<pid_t> destroyed_on{0};  // the thread that destroyed the provider
  bool answers = true;  // both read on the pushing thread
  bool accept_nv12 = false;
  std::atomic<int> begun{0};      // deliveries entered
  std::atomic<int> delivered{0};  // deliveries returned from the hooks

 private:
  static bool AwaitCount(const std::atomic<int>& count, int n) {
    const auto deadline = Clock_::now() + std::chrono::seconds(30);
    while (count.load() < n) {
      if (Clock_::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::mutex mutex_;
  std::vector<RawVideoType> types_;
  std::vector<pid_t> threads_;  // kernel ids: a joined thread's pthread_t is reused
};

// Pushes one picture into `capturer`, its clock stepped 10 ms first (the
// capture module drops a picture with the previous one's render time).
int PushPicture(ViECapturer& capturer, SimulatedClock& clock, std::vector<uint8_t>& picture, int width, int height,
                RawVideoType type = kVideoI420) {
  clock.AdvanceTimeMilliseconds(10);
  return capturer.IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()), static_cast<uint16_t>(width),
                                static_cast<uint16_t>(height), type);
}

// A capturer of kWidth x kHeight pictures on a clock of its own and an
// unstarted process thread.
struct ClockedCapturer {
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 48;
  explicit ClockedCapturer(int capture_id)
      : owner(ViECapturer::CreateViECapture(capture_id, 0, process_thread, &clock)) {}
  static std::vector<uint8_t> Picture(uint8_t fill) { return std::vector<uint8_t>(kWidth * kHeight * 3 / 2, fill); }
  int Push(std::vector<uint8_t>& picture, RawVideoType type = kVideoI420) {
    return PushPicture(*owner, clock, picture, kWidth, kHeight, type);
  }
  SimulatedClock clock{1000000};
  ProcessThread process_thread;
  std::shared_ptr<ViECapturer> owner;
};

// The capture stopped (and started again) by a consumer from inside its
// delivery, on "ViECaptureThread" itself: the call returns, that thread ends
// once the delivery has returned and is joined later, never deleted while
// its loop runs (the sanitizer tree sees a read of the freed thread object),
// and frames flow again on a new thread once the capture starts again.
TEST(ViECapturerSelfStopTest, ConsumerStopsTheCaptureThreadFromItsDelivery) {
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  const struct {
    const char* name;
    std::function<void(ViECapturer*)> stop;
    bool restarts;  // the consumer starts the capture again itself
  } kCases[] = {
      {"OnStopCapture", [](ViECapturer* c) { EXPECT_EQ(0, c->OnStopCapture()); }, false},
      {"Stop", [](ViECapturer* c) { c->Stop(); }, false},  // the unstarted external module refuses its stop
      {"OnStopCapture, then OnCaptureInit",
       [](ViECapturer* c) {
         EXPECT_EQ(0, c->OnStopCapture());
         EXPECT_EQ(0, c->OnCaptureInit(kWidth, kHeight, kVideoI420, 0, 0));
       },
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SimulatedClock clock(1000000);
    ProcessThread process_thread;
    std::shared_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(3, 0, process_thread, &clock));
    ASSERT_NE(nullptr, capturer);
    RecordingConsumer consumer;
    consumer.on_first = [&] { c.stop(capturer.get()); };
    ASSERT_EQ(0, capturer->RegisterFrameCallback(0, &consumer));
    std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 60);
    auto push = [&] {
      clock.AdvanceTimeMilliseconds(10);
      return capturer->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()), kWidth, kHeight,
                                     kVideoI420);
    };
    testing_watchdog::FinishWithin(std::chrono::seconds(60), "stopping the capture from a delivery", [&] {
      EXPECT_EQ(0, push());
      ASSERT_TRUE(consumer.AwaitDelivered(1));
      if (!c.restarts) {
        // The pass that stopped may still be returning: the thread counts as
        // stopped from the call on.
        EXPECT_FALSE(capturer->CaptureThreadRunningForTesting());
        EXPECT_EQ(0, capturer->OnCaptureInit(kWidth, kHeight, kVideoI420, 0, 0));
      }
      EXPECT_TRUE(capturer->CaptureThreadRunningForTesting());
      EXPECT_EQ(0, push());
      ASSERT_TRUE(consumer.AwaitDelivered(2));
      const std::vector<pid_t> threads = consumer.threads();
      EXPECT_NE(threads[0], threads[1]) << "the second frame comes from the new capture thread";
      EXPECT_EQ(0, capturer->DeregisterFrameCallback(&consumer));
      capturer.reset();  // joins the stopped thread too
    });
  }
}

// The last shared owner of the capturer let go from inside a delivery on the
// capture thread (a consumer releasing the capture device, as the engine's
// channel manager holds it): the capturer is destroyed on that thread once
// the delivery has returned, where it was deleted under its own capture pass
// (a use of the freed capturer in the sanitizer tree).
TEST(ViECapturerSelfStopTest, LastOwnerLetGoFromInsideADelivery) {
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  SimulatedClock clock(1000000);
  ProcessThread process_thread;
  std::shared_ptr<ViECapturer> owner(ViECapturer::CreateViECapture(6, 0, process_thread, &clock));
  ASSERT_NE(nullptr, owner);
  ViECapturer* const capturer = owner.get();
  RecordingConsumer consumer;  // stays registered: told when the capturer goes
  EventWrapper pushed;
  consumer.on_first = [&] {
    // Not while the push is still inside the capture module.
    ASSERT_EQ(kEventSignaled, pushed.Wait(30000));
    owner.reset();
  };
  ASSERT_EQ(0, capturer->RegisterFrameCallback(0, &consumer));
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 60);
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "letting the capturer go from a delivery", [&] {
    EXPECT_EQ(0, PushPicture(*capturer, clock, picture, kWidth, kHeight));
    pushed.Set();
    const auto deadline = Clock_::now() + std::chrono::seconds(30);
    while (!consumer.provider_destroyed && Clock_::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(consumer.provider_destroyed.load());
  });
  EXPECT_EQ(1, consumer.delivered.load());
}

// A capturer whose last owner a thread of its own lets go while a delivery
// is in flight (the engine releasing the device while the consumer
// encodes), and which then frees the process thread at once, as the
// engine's teardown does.
struct ReleasedDuringADelivery {
  static constexpr int kWidth = ClockedCapturer::kWidth;
  static constexpr int kHeight = ClockedCapturer::kHeight;
  explicit ReleasedDuringADelivery(int capture_id)
      : process_thread(std::make_unique<ProcessThread>()),
        owner(ViECapturer::CreateViECapture(capture_id, 0, *process_thread, &clock)),
        capturer(owner.get()) {}

  // Pushes a picture and, once its delivery has begun (a picture the capture
  // thread has not taken yet may go with the release), lets the owner go on
  // a thread of its own and joins it. The delivery runs `inside` once the
  // releasing thread is blocked in the release or has returned from it.
  void Run(const std::function<void()>& inside) {
    consumer.on_first = [this, inside] {
      delivering.Set();
      const auto deadline = Clock_::now() + std::chrono::seconds(30);
      while (releasing == 0 && Clock_::now() < deadline) std::this_thread::yield();
      ASSERT_TRUE(testing_watchdog::WaitUntilAsleepOrGone(releasing));
      if (inside) inside();
      released_while_delivering = released.load();
    };
    ASSERT_EQ(0, capturer->RegisterFrameCallback(0, &consumer));
    std::vector<uint8_t> picture = ClockedCapturer::Picture(60);
    EXPECT_EQ(0, PushPicture(*capturer, clock, picture, kWidth, kHeight));
    ASSERT_TRUE(delivering.Wait()) << "the picture was not delivered";
    std::thread release([this] {
      releasing = testing_watchdog::ThisTask();
      owner.reset();
      released = true;
      process_thread.reset();
      process_thread_freed = true;
    });
    release.join();
  }

  SimulatedClock clock{1000000};
  RecordingConsumer consumer;  // stays registered: told on the thread that destroys the capturer
  testing_watchdog::Flag delivering;
  std::atomic<pid_t> releasing{0};
  std::atomic<bool> released{false};
  std::atomic<bool> process_thread_freed{false};
  std::atomic<bool> released_while_delivering{false};
  std::unique_ptr<ProcessThread> process_thread;
  std::shared_ptr<ViECapturer> owner;
  ViECapturer* const capturer;
};

// The last owner let go on another thread during a delivery: the release
// stops the capture thread before it returns, after that delivery, and
// destroys the capturer on the releasing thread. The release returned at
// once and the capture thread destroyed the capturer after the delivery,
// deregistering from the freed process thread (a use of freed memory in the
// sanitizer tree).
TEST(ViECapturerReleaseTest, LastOwnerLetGoOnAnotherThreadStopsTheCaptureFirst) {
  ReleasedDuringADelivery device(7);
  ASSERT_NE(nullptr, device.capturer);
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "releasing the capturer during a delivery", [&] {
    device.Run(nullptr);
    EXPECT_FALSE(device.released_while_delivering.load()) << "the release returned before the delivery ended";
    EXPECT_EQ(device.releasing.load(), device.consumer.destroyed_on.load()) << "destroyed on the releasing thread";
    EXPECT_EQ(1, device.consumer.delivered.load());
  });
}

// Inside the delivery that a release waits for, the consumer restarts the
// capture and pushes a picture: once the release has begun the restart is
// refused, no capture thread starts or goes on, the picture is dropped, and
// the release still returns only after the delivery, with the capturer
// destroyed on the releasing thread. The restart cleared the release's stop
// and started a thread whose delivery began after the release's wait: the
// release handed the capturer to it and returned, and the capturer,
// destroyed there later, deregistered from the process thread the owner had
// freed (a use of freed memory in the sanitizer tree).
TEST(ViECapturerReleaseTest, RestartInsideADeliveryIsRefusedOnceTheReleaseBegan) {
  constexpr int kWidth = ReleasedDuringADelivery::kWidth;
  constexpr int kHeight = ReleasedDuringADelivery::kHeight;
  const struct {
    const char* name;
    bool stops_first;  // OnStopCapture before the restart
    std::function<int(ViECapturer*)> restart;
  } kCases[] = {
      {"OnStopCapture, then OnCaptureInit", true,
       [](ViECapturer* c) { return c->OnCaptureInit(kWidth, kHeight, kVideoI420, 0, 0); }},
      {"OnCaptureInit alone", false,
       [](ViECapturer* c) { return c->OnCaptureInit(kWidth, kHeight, kVideoI420, 0, 0); }},
      {"OnStopCapture, then Start", true, [](ViECapturer* c) { return c->Start(CaptureCapability()); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ReleasedDuringADelivery device(12);
    ASSERT_NE(nullptr, device.capturer);
    ViECapturer* const capturer = device.capturer;
    // A later delivery (there should be none) ends only once the releasing
    // thread has returned and freed the process thread.
    device.consumer.on_later = [&] {
      const auto deadline = Clock_::now() + std::chrono::seconds(30);
      while (!device.process_thread_freed && Clock_::now() < deadline) std::this_thread::yield();
    };
    std::vector<uint8_t> picture = ClockedCapturer::Picture(90);
    int restart_result = -2;
    testing_watchdog::FinishWithin(std::chrono::seconds(60), "restarting the capture during its release", [&] {
      device.Run([&] {
        if (c.stops_first) {
          EXPECT_EQ(0, capturer->OnStopCapture());
        }
        restart_result = c.restart(capturer);
        (void)PushPicture(*capturer, device.clock, picture, kWidth, kHeight);  // the module's result
        // A new capture thread: its delivery begins before this one ends.
        if (c.stops_first && capturer->CaptureThreadRunningForTesting()) {
          EXPECT_TRUE(device.consumer.AwaitBegun(2));
        }
      });
      const auto deadline = Clock_::now() + std::chrono::seconds(30);
      while (!device.consumer.provider_destroyed && Clock_::now() < deadline) std::this_thread::yield();
      EXPECT_EQ(-1, restart_result);
      EXPECT_FALSE(device.released_while_delivering.load()) << "the release returned before the delivery ended";
      EXPECT_EQ(device.releasing.load(), device.consumer.destroyed_on.load()) << "destroyed on the releasing thread";
      EXPECT_EQ(1, device.consumer.begun.load()) << "a delivery after the restart";
    });
  }
}

// Each of two capturers let go by its last owner from inside a delivery of
// the other (two consumers each releasing the other's device): waiting for
// both deliveries would close a cycle, so the release that closes it does
// not wait, and each capturer goes once the deliveries have returned. Both
// releases return and both capturers are destroyed.
TEST(ViECapturerReleaseTest, TwoCapturersLetGoFromInsideEachOthersDelivery) {
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  SimulatedClock clocks[2] = {SimulatedClock(1000000), SimulatedClock(1000000)};
  ProcessThread process_thread;
  std::shared_ptr<ViECapturer> owners[2] = {ViECapturer::CreateViECapture(9, 0, process_thread, &clocks[0]),
                                            ViECapturer::CreateViECapture(10, 0, process_thread, &clocks[1])};
  ASSERT_NE(nullptr, owners[0]);
  ASSERT_NE(nullptr, owners[1]);
  ViECapturer* const capturers[2] = {owners[0].get(), owners[1].get()};
  testing_watchdog::Meeting both_delivering;
  testing_watchdog::Flag pushed;
  RecordingConsumer consumers[2];
  for (int i = 0; i < 2; ++i) {
    consumers[i].on_first = [&, i] {
      both_delivering.ArriveAndWait();
      // Not while a push is still inside the other capturer.
      EXPECT_TRUE(pushed.Wait());
      owners[1 - i].reset();
    };
    ASSERT_EQ(0, capturers[i]->RegisterFrameCallback(0, &consumers[i]));
  }
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 60);
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "two capturers released inside each other's delivery",
                                 [&] {
                                   for (int i = 0; i < 2; ++i) {
                                     EXPECT_EQ(0, PushPicture(*capturers[i], clocks[i], picture, kWidth, kHeight));
                                   }
                                   pushed.Set();
                                   for (RecordingConsumer& consumer : consumers) {
                                     const auto deadline = Clock_::now() + std::chrono::seconds(30);
                                     while (!consumer.provider_destroyed && Clock_::now() < deadline) {
                                       std::this_thread::yield();
                                     }
                                     EXPECT_TRUE(consumer.provider_destroyed.load());
                                   }
                                 });
  EXPECT_FALSE(both_delivering.missed());
}

// The last owner let go inside a pass of the process thread while a delivery
// waits for that thread's module list (a channel made or deleted inside the
// delivery registers or deregisters a module): the release does not wait
// for the delivery, which would close a cycle no deregistration sees; the
// capture module leaves the process thread at once and the capturer goes
// on the capture thread once the delivery returns.
TEST(ViECapturerReleaseTest, LastOwnerLetGoInsideAProcessThreadPass) {
  ClockedCapturer device(11);
  ASSERT_NE(nullptr, device.owner);
  ViECapturer* const capturer = device.owner.get();
  ProcessThread& process_thread = device.process_thread;
  EventWrapper in_pass;
  std::atomic<pid_t> capture_thread{0};
  // Lets the owner go in its first pass once the delivery waits for the
  // module list.
  struct Releasing : public Module {
    int32_t TimeUntilNextProcess() override { return done ? kNotDue : 0; }
    int32_t Process() override {
      if (done.exchange(true)) return 0;
      in_pass->Set();
      EXPECT_TRUE(testing_watchdog::WaitUntilAsleepOrGone(*capture_thread));
      owner->reset();
      released = true;
      return 0;
    }
    EventWrapper* in_pass;
    std::atomic<pid_t>* capture_thread;
    std::shared_ptr<ViECapturer>* owner;
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
  } releasing;
  releasing.in_pass = &in_pass;
  releasing.capture_thread = &capture_thread;
  releasing.owner = &device.owner;
  struct Idle : public Module {
    int32_t TimeUntilNextProcess() override { return kNotDue; }
    int32_t Process() override { return 0; }
  } idle;
  RecordingConsumer consumer;  // stays registered: told on the thread that destroys the capturer
  testing_watchdog::Flag pushed;
  consumer.on_first = [&] {
    capture_thread = testing_watchdog::ThisTask();
    // Not while the push is still inside the capture module.
    ASSERT_TRUE(pushed.Wait());
    ASSERT_EQ(0, process_thread.RegisterModule(&releasing));
    ASSERT_EQ(kEventSignaled, in_pass.Wait(30000));
    // Waits for the pass, in which the owner lets go once this thread sleeps.
    EXPECT_EQ(0, process_thread.DeRegisterModule(&idle));
  };
  ASSERT_EQ(0, process_thread.RegisterModule(&idle));
  ASSERT_EQ(0, capturer->RegisterFrameCallback(0, &consumer));
  std::vector<uint8_t> picture = ClockedCapturer::Picture(60);
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "releasing inside a process thread pass", [&] {
    ASSERT_EQ(0, process_thread.Start());
    EXPECT_EQ(0, device.Push(picture));
    pushed.Set();
    const auto deadline = Clock_::now() + std::chrono::seconds(30);
    while (!consumer.provider_destroyed && Clock_::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(consumer.provider_destroyed.load());
    EXPECT_TRUE(releasing.released.load());
    EXPECT_EQ(capture_thread.load(), consumer.destroyed_on.load()) << "destroyed once the delivery returned";
    EXPECT_EQ(0, process_thread.Stop());
    EXPECT_EQ(0, process_thread.DeRegisterModule(&releasing));
  });
}

// A consumer stops the capture and initialises it again (NV12) inside its
// delivery of an I420 frame, and pushes NV12 frames meanwhile, which the new
// capture thread delivers: the push that comes round to the delivered
// frame's pool slot is dropped, and that frame stays intact until its
// delivery ends. The two threads shared one marker of the frame being
// delivered, which the new thread cleared: the pool gave the slot to an NV12
// frame and deleted the I420 frame under the first thread.
TEST(ViECapturerRawTypeTest, RestartInsideADeliveryKeepsTheDeliveredFrame) {
  constexpr int kWidth = ClockedCapturer::kWidth;
  constexpr int kHeight = ClockedCapturer::kHeight;
  ClockedCapturer device(8);
  ASSERT_NE(nullptr, device.owner);
  ViECapturer* const capturer = device.owner.get();
  RecordingConsumer consumer;
  consumer.answers = false;  // the I420 frame is converted: no encoder answers yet
  consumer.accept_nv12 = true;
  std::vector<uint8_t> i420 = ClockedCapturer::Picture(60);
  std::vector<uint8_t> nv12 = ClockedCapturer::Picture(90);
  auto push = [&](std::vector<uint8_t>& picture, RawVideoType type) {
    return device.Push(picture, type);
  };
  int dropped_in_delivery = -1;
  int luma_after = -1;
  RawVideoType type_after = kVideoMJPEG;  // none of the pushed types
  consumer.on_first = [&] {
    IRawVideoFrame* const frame = consumer.first_frame;
    EXPECT_EQ(0, capturer->OnStopCapture());
    EXPECT_EQ(0, capturer->OnCaptureInit(kWidth, kHeight, kVideoNV12, 0, 0));
    consumer.answers = true;  // the pushes below are wrapped as NV12 frames
    // Round the eight pool slots, each frame delivered by the new thread
    // before the next push (this delivery counts once it returns): the last
    // push falls on this frame's slot.
    for (int i = 1; i <= 8; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(0, push(nv12, kVideoNV12));
      if (i < 8) {
        ASSERT_TRUE(consumer.AwaitDelivered(i));
      }
    }
    dropped_in_delivery = capturer->DroppedFramesForTesting();
    type_after = frame->raw_video_type();
    luma_after = frame->buffer(kYPlane)[0];
  };
  ASSERT_EQ(0, capturer->RegisterFrameCallback(0, &consumer));
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "restarting the capture inside a delivery", [&] {
    EXPECT_EQ(0, push(i420, kVideoI420));
    ASSERT_TRUE(consumer.AwaitDelivered(8));
  });
  EXPECT_EQ(kVideoI420, type_after);
  EXPECT_EQ(60, luma_after) << "the delivered frame was overwritten or freed";
  const std::vector<RawVideoType> types = consumer.types();
  ASSERT_EQ(8u, types.size());
  for (size_t i = 1; i < types.size(); ++i) EXPECT_NE(kVideoI420, types[i]) << "an NV frame, frame " << i;
  EXPECT_EQ(1, dropped_in_delivery) << "the push onto the delivered frame's slot";
  EXPECT_EQ(0, capturer->DeregisterFrameCallback(&consumer));
}

// When "ViECaptureThread" cannot be created (a thread limit), the start has
// failed: every push is refused at once and nothing is queued, where the
// first frame was queued for nobody and the second push waited for ever.
// The limit is set in a forked child, as an unprivileged user.
TEST(ViECapturerThreadLimitTest, PushesAreRefusedWithoutACaptureThread) {
  const std::string result = testing_child::TextFromChild([]() -> std::string {
    if (geteuid() == 0 && setuid(65534) != 0) return "skip: no unprivileged user to limit";
    const rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return "skip: no process limit";
    pthread_t probe;
    if (pthread_create(&probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
      pthread_join(probe, nullptr);
      return "skip: threads start despite the limit";
    }
    ProcessThread process_thread;
    std::shared_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(4, 0, process_thread));
    if (capturer == nullptr) return "no capturer";
    std::vector<uint8_t> picture(64 * 48 * 3 / 2, 60);
    std::string out;
    for (int i = 0; i < 3; ++i) {
      out += std::to_string(capturer->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()), 64, 48,
                                                    kVideoI420)) +
             " ";
    }
    out += "queued " + std::to_string(capturer->QueuedFramesForTesting());
    return out;
  });
  if (result.rfind("skip", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ("-1 -1 -1 queued 0", result);
}

// Pictures before the encoder is connected build the pool in I420; NV12
// frames, once the encoder takes NV12, get pool frames of their own type and
// reach the encoder, where their copy into the I420 pool failed and they
// were dropped while IncomingFrame returned 0.
TEST(ViECapturerRawTypeTest, Nv12FramesAfterNegotiationReachTheEncoder) {
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  SimulatedClock clock(1000000);
  ProcessThread process_thread;
  std::shared_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(5, 0, process_thread, &clock));
  ASSERT_NE(nullptr, capturer);
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 60);
  auto push = [&] {
    clock.AdvanceTimeMilliseconds(10);
    return capturer->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()), kWidth, kHeight,
                                   kVideoNV12);
  };
  RecordingConsumer encoder;
  encoder.answers = false;  // not connected to its encoder yet
  encoder.accept_nv12 = true;
  ASSERT_EQ(0, capturer->RegisterFrameCallback(0, &encoder));
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "NV12 frames after negotiation", [&] {
    EXPECT_EQ(0, push()) << "converted to I420: nobody answers the colour format yet";
    ASSERT_TRUE(encoder.AwaitDelivered(1));
    encoder.answers = true;
    for (int i = 2; i <= 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(0, push());
      ASSERT_TRUE(encoder.AwaitDelivered(i));
    }
  });
  const std::vector<RawVideoType> types = encoder.types();
  ASSERT_EQ(4u, types.size());
  EXPECT_EQ(kVideoI420, types[0]);
  for (size_t i = 1; i < types.size(); ++i) EXPECT_NE(kVideoI420, types[i]) << "an NV frame, not converted";
  EXPECT_EQ(0, capturer->DroppedFramesForTesting());
  EXPECT_EQ(0, capturer->DeregisterFrameCallback(&encoder));
}

}  // namespace
}  // namespace webrtc
