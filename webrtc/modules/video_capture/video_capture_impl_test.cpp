#include "webrtc/modules/video_capture/video_capture_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "webrtc/common_video/nv21_video_frame.h"
#include "webrtc/common_video/webrtc_libyuv.h"

namespace webrtc {
namespace videocapturemodule {
namespace {

// Records what the module hands over and answers as an encoder would.
class FakeDataCallback : public VideoCaptureDataCallback {
 public:
  struct Delivered {
    RawVideoType type;
    int width, height;
    const uint8_t* planes[3];
    int64_t render_time_ms;
    uint8_t first_u;  // first chroma byte (U plane, or the NV pair plane)
  };

  void OnIncomingCapturedFrame(int32_t, IRawVideoFrame& frame) override {
    const IRawVideoFrame& f = frame;
    frames.push_back({f.raw_video_type(), f.width(), f.height(),
                      {f.buffer(kYPlane), f.buffer(kUPlane), f.buffer(kVPlane)}, f.render_time_ms(),
                      f.buffer(kUPlane) ? f.buffer(kUPlane)[0] : uint8_t{0}});
  }
  void OnIncomingCapturedEncodedFrame(int32_t, VideoFrame& frame, VideoCodecType) override {
    ++encoded;
  }
  void OnCaptureDelayChanged(int32_t, int32_t delay) override {
    delay_reports.push_back({delay, static_cast<int>(frames.size())});
  }
  bool OnNegotiateColorFormatWithEncoder(int32_t, RawVideoType, RawVideoType& preferred, bool& answered) override {
    ++negotiations;
    if (!has_encoder) return false;
    preferred = prefer;
    answered = true;
    return accept;
  }
  int GetCurrentEncodingFrameRate() override { return rate; }

  int rate = 0;
  bool has_encoder = true;
  bool accept = true;
  RawVideoType prefer = kVideoI420;
  int negotiations = 0;
  int encoded = 0;
  std::vector<Delivered> frames;
  std::vector<std::pair<int, int>> delay_reports;  // delay, frames before it
};

class VideoCaptureImplTest : public testing::Test {
 protected:
  VideoCaptureImplTest() : clock_(1000000) {
    module_ = VideoCaptureImpl::Create(3, external_, &clock_);
    module_->RegisterCaptureDataCallback(callback_);
  }
  ~VideoCaptureImplTest() override { module_->Release(); }

  static VideoCaptureCapability Raw(RawVideoType type, int w, int h) {
    VideoCaptureCapability c;
    c.rawType = type;
    c.width = w;
    c.height = h;
    return c;
  }

  // Pushes a contiguous picture of `type` and advances the clock 20 ms.
  int32_t Push(std::vector<uint8_t>& buffer, RawVideoType type, int w, int h, int64_t capture_time = 0) {
    clock_.AdvanceTimeMilliseconds(20);
    return external_->IncomingFrame(buffer.data(), static_cast<int32_t>(buffer.size()), w, h, Raw(type, w, h),
                                    capture_time);
  }

  // Pushes `buffer` as NV12 into a module of its own whose encoder asks for
  // NV21 (so the pairs are exchanged in place); its frames go to `nv`.
  int32_t PushNv12ToAnNv21Encoder(FakeDataCallback* nv, std::vector<uint8_t>& buffer, int w, int h) {
    nv->accept = false;
    nv->prefer = kVideoNV21;
    VideoCaptureExternal* external = nullptr;
    VideoCaptureImpl* module = VideoCaptureImpl::Create(1, external, &clock_);
    module->RegisterCaptureDataCallback(*nv);
    clock_.AdvanceTimeMilliseconds(20);
    const int32_t result =
        external->IncomingFrame(buffer.data(), static_cast<int32_t>(buffer.size()), w, h, Raw(kVideoNV12, w, h));
    module->Release();
    return result;
  }

  SimulatedClock clock_;
  FakeDataCallback callback_;
  VideoCaptureExternal* external_ = nullptr;
  VideoCaptureImpl* module_ = nullptr;
};

std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> b(static_cast<size_t>(w * h * 3 / 2));
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
  return b;
}

// The same rate drop for contiguous bytes and for planes pushed only after
// WantsFrame said keep (the desktop path, which captures nothing for a
// dropped picture).
TEST_F(VideoCaptureImplTest, DropsDownToTheEncoderRate) {
  enum Entry { kContiguous, kAskFirst };
  struct Case {
    int rate;
    int expected;  // of 500 frames pushed over 10 s
  } cases[] = {{18, 180}, {0, 500}, {-1, 500}, {60, 300}, {25, 250}};
  std::vector<uint8_t> picture = Picture(64, 48);
  VideoFrameI420 planes;
  planes.y_plane = picture.data();
  planes.u_plane = picture.data() + 64 * 48;
  planes.v_plane = picture.data() + 64 * 48 + 32 * 24;
  planes.y_pitch = 64;
  planes.u_pitch = planes.v_pitch = 32;
  planes.width = 64;
  planes.height = 48;
  for (Entry entry : {kContiguous, kAskFirst}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "entry " << entry << " rate " << c.rate);
      FakeDataCallback callback;
      callback.rate = c.rate;
      VideoCaptureExternal* external = nullptr;
      VideoCaptureImpl* module = VideoCaptureImpl::Create(1, external, &clock_);
      module->RegisterCaptureDataCallback(callback);
      int dropped = 0;
      for (int i = 0; i < 500; ++i) {
        clock_.AdvanceTimeMilliseconds(20);
        int32_t r = 0;
        if (entry == kContiguous) {
          r = external->IncomingFrame(picture.data(), static_cast<int32_t>(picture.size()), 64, 48,
                                      Raw(kVideoI420, 64, 48));
        } else if (external->WantsFrame()) {
          r = external->IncomingFrameI420(planes);
          EXPECT_EQ(0, r) << "a granted picture is not dropped";
        } else {
          r = 1;
        }
        if (r == 1) ++dropped;
      }
      EXPECT_NEAR(c.expected, static_cast<int>(callback.frames.size()), 2);
      EXPECT_EQ(500, dropped + static_cast<int>(callback.frames.size()));
      module->Release();
    }
  }
}

TEST_F(VideoCaptureImplTest, NegotiationAnsweredOnceThenCached) {
  std::vector<uint8_t> picture = Picture(64, 48);
  callback_.has_encoder = false;
  ASSERT_EQ(0, Push(picture, kVideoI420, 64, 48));
  ASSERT_EQ(0, Push(picture, kVideoI420, 64, 48));
  EXPECT_EQ(2, callback_.negotiations) << "asked again while no encoder answers";
  EXPECT_FALSE(module_->NegotiatedForTesting());
  ASSERT_EQ(2u, callback_.frames.size());
  EXPECT_EQ(kVideoI420, callback_.frames[0].type) << "unanswered: converted to I420";
  EXPECT_NE(picture.data(), callback_.frames[0].planes[0]);

  callback_.has_encoder = true;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, Push(picture, kVideoI420, 64, 48));
  EXPECT_EQ(3, callback_.negotiations);
  EXPECT_TRUE(module_->NegotiatedForTesting());
  EXPECT_EQ(kVideoI420, module_->PreferredRawTypeForTesting());
  EXPECT_EQ(7u, callback_.frames.size());
}

TEST_F(VideoCaptureImplTest, DispatchByNegotiationAnswer) {
  const int w = 64, h = 48, wh = w * h;
  struct Case {
    const char* name;
    bool accept;
    RawVideoType offered, preferred;
    int32_t result;
    bool delivered;
    RawVideoType delivered_type;
    int y_offset, u_offset, v_offset;  // offsets into the caller's buffer; -1: a copy
  } cases[] = {
      {"accepted NV12 wrapped", true, kVideoNV12, kVideoI420, 0, true, kVideoNV21, 0, wh, -2},
      {"accepted I420 converted", true, kVideoI420, kVideoI420, 0, true, kVideoI420, -1, -1, -1},
      {"accepted YV12 by pointers", true, kVideoYV12, kVideoI420, 0, true, kVideoI420, 0, wh, wh * 5 / 4},
      {"accepted ARGB refused", true, kVideoARGB, kVideoI420, -1, false, kVideoI420, 0, 0, 0},
      {"NV12 for an NV21 encoder", false, kVideoNV12, kVideoNV21, 0, true, kVideoNV21, 0, wh, -2},
      {"NV21 for an NV12 encoder", false, kVideoNV21, kVideoNV12, 0, true, kVideoNV21, 0, wh, -2},
      {"I420 for an I420 encoder", false, kVideoI420, kVideoI420, 0, true, kVideoI420, -1, -1, -1},
      {"I420 for a YV12 encoder", false, kVideoI420, kVideoYV12, 0, true, kVideoI420, 0, wh * 5 / 4, wh},
      {"NV12 for a YV12 encoder", false, kVideoNV12, kVideoYV12, 0, false, kVideoI420, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDataCallback callback;
    callback.accept = c.accept;
    callback.prefer = c.preferred;
    VideoCaptureExternal* external = nullptr;
    VideoCaptureImpl* module = VideoCaptureImpl::Create(1, external, &clock_);
    module->RegisterCaptureDataCallback(callback);
    std::vector<uint8_t> picture = Picture(w, h);
    const std::vector<uint8_t> original = picture;
    clock_.AdvanceTimeMilliseconds(20);
    EXPECT_EQ(c.result, external->IncomingFrame(picture.data(), static_cast<int32_t>(picture.size()), w, h,
                                                Raw(c.offered, w, h)));
    ASSERT_EQ(c.delivered ? 1u : 0u, callback.frames.size());
    module->Release();
    if (!c.delivered) continue;
    const FakeDataCallback::Delivered& d = callback.frames[0];
    EXPECT_EQ(c.delivered_type, d.type);
    EXPECT_EQ(w, d.width);
    const int offsets[3] = {c.y_offset, c.u_offset, c.v_offset};
    for (int p = 0; p < 3; ++p) {
      if (offsets[p] >= 0) {
        EXPECT_EQ(picture.data() + offsets[p], d.planes[p]) << "plane " << p;
      } else if (offsets[p] == -1) {
        EXPECT_NE(picture.data(), d.planes[p]);
      }
    }
    const bool swapped = !c.accept && c.delivered_type == kVideoNV21;
    EXPECT_EQ(swapped ? original[wh + 1] : original[wh], picture[wh]) << "pairs swapped in place only when asked";
  }
}

TEST_F(VideoCaptureImplTest, RepeatedRenderTimeIsNotDelivered) {
  std::vector<uint8_t> picture = Picture(64, 48);
  ASSERT_EQ(0, Push(picture, kVideoI420, 64, 48));
  EXPECT_EQ(-1, external_->IncomingFrame(picture.data(), static_cast<int32_t>(picture.size()), 64, 48,
                                         Raw(kVideoI420, 64, 48)));
  EXPECT_EQ(1u, callback_.frames.size());
}

TEST_F(VideoCaptureImplTest, RejectsWrongLengthsWithoutTouchingTheBuffer) {
  std::vector<uint8_t> picture = Picture(64, 48);
  picture.pop_back();
  EXPECT_EQ(-1, Push(picture, kVideoI420, 64, 48));
  callback_.accept = false;
  callback_.prefer = kVideoNV21;
  const std::vector<uint8_t> original = picture;
  FakeDataCallback nv;
  EXPECT_EQ(-1, PushNv12ToAnNv21Encoder(&nv, picture, 64, 48));
  EXPECT_EQ(original, picture) << "a short NV buffer is not swapped";
  EXPECT_TRUE(nv.frames.empty());
  EXPECT_TRUE(callback_.frames.empty());
}

// NV12 pushed to an NV21 encoder: every chroma pair of the picture is
// exchanged in place, wherever the chroma plane lies (after padding rows)
// and however many pairs a row holds (odd sizes end on a whole pair and a
// whole row); the luma, padding rows included, is left alone.
TEST_F(VideoCaptureImplTest, ExchangesEveryChromaPairOfAnyNVPicture) {
  const struct {
    int w, h;
    int y_rows;  // rows of the Y plane, padding rows included
  } cases[] = {{64, 48, 48}, {15, 15, 15}, {16, 15, 15}, {15, 16, 16}, {64, 48, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.y_rows << " rows");
    const int row_uv = NvChromaRowBytes(c.w);
    const size_t luma = static_cast<size_t>(c.w * c.y_rows);
    std::vector<uint8_t> picture(luma + static_cast<size_t>(row_uv * NvChromaRows(c.y_rows)));
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = i < luma ? 100 : ((i - luma) % 2 == 0 ? 60 : 190);
    FakeDataCallback nv;
    EXPECT_EQ(0, PushNv12ToAnNv21Encoder(&nv, picture, c.w, c.h));
    ASSERT_EQ(1u, nv.frames.size());
    EXPECT_EQ(picture.data() + luma, nv.frames[0].planes[1]);
    for (size_t i = 0; i < luma; ++i) ASSERT_EQ(100, picture[i]) << "luma byte " << i;
    const size_t pairs_end = luma + static_cast<size_t>(row_uv * NvChromaRows(c.h));
    for (size_t i = luma; i < pairs_end; ++i) {
      ASSERT_EQ((i - luma) % 2 == 0 ? 190 : 60, picture[i]) << "chroma byte " << i - luma;
    }
  }
}

TEST_F(VideoCaptureImplTest, CaptureTimeIsMovedIntoTheLocalClock) {
  std::vector<uint8_t> picture = Picture(64, 48);
  ASSERT_EQ(0, Push(picture, kVideoI420, 64, 48, 0));
  EXPECT_EQ(clock_.TimeInMilliseconds(), callback_.frames.back().render_time_ms);
  const int64_t ntp_now = clock_.CurrentNtpInMilliseconds() + 20;  // after Push advances 20 ms
  ASSERT_EQ(0, Push(picture, kVideoI420, 64, 48, ntp_now - 15));
  EXPECT_EQ(clock_.TimeInMilliseconds() - 15, callback_.frames.back().render_time_ms);
}

TEST_F(VideoCaptureImplTest, ReportsDelayChangeBeforeTheNextFrame) {
  std::vector<uint8_t> picture = Picture(64, 48);
  ASSERT_EQ(0, Push(picture, kVideoI420, 64, 48));
  module_->SetCaptureDelay(40);
  ASSERT_EQ(0, Push(picture, kVideoI420, 64, 48));
  ASSERT_EQ(0, Push(picture, kVideoI420, 64, 48));
  ASSERT_EQ(1u, callback_.delay_reports.size());
  EXPECT_EQ(40, callback_.delay_reports[0].first);
  EXPECT_EQ(1, callback_.delay_reports[0].second);

  // A change noted while a frame is refused (same render time) goes out
  // with the next frame that is delivered.
  module_->SetCaptureDelay(60);
  EXPECT_EQ(-1, external_->IncomingFrame(picture.data(), static_cast<int32_t>(picture.size()), 64, 48,
                                         Raw(kVideoI420, 64, 48)));
  ASSERT_EQ(1u, callback_.delay_reports.size());
  ASSERT_EQ(0, Push(picture, kVideoI420, 64, 48));
  ASSERT_EQ(2u, callback_.delay_reports.size());
  EXPECT_EQ(60, callback_.delay_reports[1].first);
  EXPECT_EQ(3, callback_.delay_reports[1].second);
}

// Separate planes are copied into the module's own frame (the caller's
// buffers may change as soon as the call returns) and every picture is
// delivered: no rate drop, no negotiation. Planes that do not hold the
// picture are refused.
TEST_F(VideoCaptureImplTest, SeparatePlanesAreCopiedWithoutARateDrop) {
  const int kPitch = 80;  // rows longer than the picture
  std::vector<uint8_t> y(kPitch * 48, 1), u(40 * 24, 2), v(40 * 24, 3);
  VideoFrameI420 planes;
  planes.y_plane = y.data();
  planes.u_plane = u.data();
  planes.v_plane = v.data();
  planes.y_pitch = kPitch;
  planes.u_pitch = planes.v_pitch = 40;
  planes.width = 64;
  planes.height = 48;
  callback_.rate = 5;  // would keep about one picture in ten
  for (int i = 0; i < 50; ++i) {
    clock_.AdvanceTimeMilliseconds(20);
    y[0] = static_cast<uint8_t>(i);
    ASSERT_EQ(0, external_->IncomingFrameI420(planes)) << i;
    ASSERT_EQ(static_cast<size_t>(i + 1), callback_.frames.size());
    const FakeDataCallback::Delivered& got = callback_.frames.back();
    EXPECT_EQ(kVideoI420, got.type);
    EXPECT_EQ(64, got.width);
    EXPECT_EQ(48, got.height);
    EXPECT_EQ(2, got.first_u);
    ASSERT_NE(y.data(), got.planes[kYPlane]) << "the caller's plane was not copied";
    EXPECT_NE(u.data(), got.planes[kUPlane]);
    EXPECT_NE(v.data(), got.planes[kVPlane]);
    EXPECT_EQ(i, got.planes[kYPlane][0]);
  }
  EXPECT_EQ(0, callback_.negotiations);

  VideoFrameI420 short_pitch = planes;
  short_pitch.y_pitch = 63;
  VideoFrameI420 no_v = planes;
  no_v.v_plane = nullptr;
  for (const VideoFrameI420& bad : {short_pitch, no_v}) {
    clock_.AdvanceTimeMilliseconds(20);
    EXPECT_EQ(-1, external_->IncomingFrameI420(bad));
  }
  EXPECT_EQ(50u, callback_.frames.size());
}

class FakeFeedback : public VideoCaptureFeedBack {
 public:
  void OnCaptureFrameRate(int32_t, uint32_t rate) override { rates.push_back(rate); }
  void OnNoPictureAlarm(int32_t, VideoCaptureAlarm alarm) override { alarms.push_back(alarm); }
  std::vector<uint32_t> rates;
  std::vector<VideoCaptureAlarm> alarms;
};

TEST_F(VideoCaptureImplTest, ProcessReportsFrameRateAndNoPictureAlarm) {
  FakeFeedback feedback;
  module_->RegisterCaptureCallback(feedback);
  module_->EnableFrameRateCallback(true);
  module_->EnableNoPictureAlarm(true);
  std::vector<uint8_t> picture = Picture(64, 48);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(0, Push(picture, kVideoI420, 64, 48));  // 1.2 s at 50 fps
  EXPECT_LE(module_->TimeUntilNextProcess(), 0);
  module_->Process();
  ASSERT_EQ(1u, feedback.rates.size());
  EXPECT_NEAR(50, static_cast<int>(feedback.rates[0]), 1);
  clock_.AdvanceTimeMilliseconds(2000);
  module_->Process();
  ASSERT_EQ(1u, feedback.alarms.size());
  EXPECT_EQ(Raised, feedback.alarms[0]);
  module_->DeRegisterCaptureCallback();
}

// The engine capturer's pattern: it holds its observer lock while it
// registers itself and switches the reports, and takes the same lock inside
// each report.
class LockingObserver : public VideoCaptureFeedBack {
 public:
  explicit LockingObserver(VideoCaptureImpl* module) : module_(module) {}
  void Register() {
    std::lock_guard<std::mutex> lock(observer_lock);
    module_->RegisterCaptureCallback(*this);
    module_->EnableFrameRateCallback(true);
    module_->EnableNoPictureAlarm(true);
  }
  void Deregister() {
    std::lock_guard<std::mutex> lock(observer_lock);
    module_->EnableFrameRateCallback(false);
    module_->EnableNoPictureAlarm(false);
  }
  void OnCaptureFrameRate(int32_t, uint32_t) override {
    if (before_report) before_report();
    std::lock_guard<std::mutex> lock(observer_lock);
    ++reports;
  }
  void OnNoPictureAlarm(int32_t, VideoCaptureAlarm) override {
    if (before_report) before_report();
    std::lock_guard<std::mutex> lock(observer_lock);
    ++reports;
  }

  std::mutex observer_lock;
  std::function<void()> before_report;
  std::atomic<int> reports{0};

 private:
  VideoCaptureImpl* const module_;
};

// A report that starts while another thread holds the observer lock and
// switches the reports: the switch must not wait for the report, nor the
// report for the switch. The interleaving is forced, so a report made under
// one of the module's locks deadlocks here every time.
TEST_F(VideoCaptureImplTest, ReportsAndSwitchesFromTheObserversLockDoNotDeadlock) {
  LockingObserver observer(module_);
  observer.Register();
  std::promise<void> report_started, switch_locked;
  std::shared_future<void> locked = switch_locked.get_future().share();
  bool first = true;
  observer.before_report = [&] {
    if (!first) return;
    first = false;
    report_started.set_value();
    locked.wait();  // the other thread now holds the observer lock
  };
  std::thread switcher([&] {
    report_started.get_future().wait();
    std::lock_guard<std::mutex> lock(observer.observer_lock);
    switch_locked.set_value();
    module_->EnableFrameRateCallback(true);
    module_->EnableNoPictureAlarm(true);
  });
  clock_.AdvanceTimeMilliseconds(1000);
  module_->Process();
  switcher.join();
  EXPECT_GE(observer.reports.load(), 1);
  module_->DeRegisterCaptureCallback();
}

// The rotation set on one thread while pictures arrive on another: every
// read of it, the entry's trace included, is under the callback lock that
// the setter holds (the ThreadSanitizer tree checks), and every picture is
// converted whole at one rotation or the other.
TEST_F(VideoCaptureImplTest, RotationSetWhilePicturesArrive) {
  constexpr int kPictures = 200;
  std::vector<uint8_t> picture = Picture(64, 48);
  std::atomic<bool> done{false};
  std::thread rotating([&] {
    for (int i = 0; !done.load(); ++i) {
      module_->SetCaptureRotation(i % 2 == 0 ? kCameraRotate180 : kCameraRotate0);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < kPictures; ++i) ASSERT_EQ(0, Push(picture, kVideoI420, 64, 48)) << "picture " << i;
  done = true;
  rotating.join();
  ASSERT_EQ(static_cast<size_t>(kPictures), callback_.frames.size());
  for (const FakeDataCallback::Delivered& f : callback_.frames) {
    EXPECT_EQ(64, f.width);
    EXPECT_EQ(48, f.height);
  }
}

// Register and deregister against Process, as the capturer's observer
// registration runs against "ProcessThread".
TEST_F(VideoCaptureImplTest, RegisterAndDeregisterRunAgainstProcess) {
  LockingObserver observer(module_);
  std::atomic<bool> done{false};
  std::thread process([&] {
    while (!done) {
      clock_.AdvanceTimeMilliseconds(1000);
      module_->Process();
    }
  });
  // Until many reports have overlapped the switching.
  while (observer.reports.load() < 300) {
    observer.Register();
    observer.Deregister();
  }
  done = true;
  process.join();
  module_->DeRegisterCaptureCallback();
  const int after = observer.reports.load();
  clock_.AdvanceTimeMilliseconds(1000);
  module_->Process();
  EXPECT_EQ(after, observer.reports.load()) << "no report after deregistration";
}

}  // namespace
}  // namespace videocapturemodule
}  // namespace webrtc
