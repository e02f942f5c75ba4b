// The desktop video source: cursor blending on fake captures, the paced
// delivery, and the capture thread on a private Xvfb screen with a fake
// engine capture interface.
#include "kzpc/virtual_camera/virtual_camera.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "kzpc/virtual_camera/i420_video_frame_tools.h"
#include "kzpc/virtual_camera/kzpc_desktop_capturer.h"
#include "testing/xvfb/xvfb_process.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/webrtc_libyuv.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/tick_util.h"

namespace webrtc {
namespace {

class RecordingExternalCapture : public ViEExternalCapture {
 public:
  int IncomingFrame(unsigned char* frame, unsigned int length, uint16_t width, uint16_t height, RawVideoType type,
                    unsigned long long) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++frames;
    // The time a capture and conversion take, on the given clock or else
    // the fake tick clock.
    if (work_ms > 0 && clock != nullptr) {
      clock->AdvanceTimeMilliseconds(work_ms);
    } else if (work_ms > 0) {
      TickTime::AdvanceFakeClock(work_ms);
    }
    last_length = length;
    last_width = width;
    last_height = height;
    last_type = type;
    if (frame != nullptr && length > 0) first_luma = frame[0];
    return 0;
  }
  int IncomingFrameI420(const ViEVideoFrameI420& frame, unsigned long long) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++i420_frames;
    last_width = frame.width;
    last_height = frame.height;
    last_pitches[0] = frame.y_pitch;
    last_pitches[1] = frame.u_pitch;
    last_pitches[2] = frame.v_pitch;
    if (frame.y_plane != nullptr) first_luma = frame.y_plane[0];
    if (keep_planes) {
      const int rows[3] = {frame.height, (frame.height + 1) / 2, (frame.height + 1) / 2};
      const uint8_t* planes[3] = {frame.y_plane, frame.u_plane, frame.v_plane};
      for (int i = 0; i < 3; ++i) last_planes[i].assign(planes[i], planes[i] + last_pitches[i] * rows[i]);
    }
    return 0;
  }
  int OnCaptureInit(uint16_t, uint16_t, RawVideoType, int32_t, int32_t) override { return 0; }
  int OnStopCapture() override { return 0; }
  // Keeps one picture in `keep_every` (0: all).
  bool WantsFrame() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++asked;
    return keep_every == 0 || asked % keep_every == 0;
  }
  std::mutex mutex;
  int frames = 0;
  int i420_frames = 0;
  int asked = 0;
  int keep_every = 0;
  int work_ms = 0;
  SimulatedClock* clock = nullptr;
  int last_pitches[3] = {0, 0, 0};
  // Copies of the last I420 planes, when asked for.
  bool keep_planes = false;
  std::vector<uint8_t> last_planes[3];
  unsigned int last_length = 0;
  int last_width = 0, last_height = 0;
  RawVideoType last_type = kVideoYV12;
  uint8_t first_luma = 0;
};

class FakeViECapture : public ViECapture {
 public:
  int Release() override { return 0; }
  int AllocateExternalCaptureDevice(int& id, ViEExternalCapture*& external) override {
    if (refuse) return -1;
    id = 7;
    external = &capture;
    return 0;
  }
  int ReleaseCaptureDevice(const int id) override {
    released = id;
    return 0;
  }
  int ConnectCaptureDevice(const int, const int) override { return 0; }
  int DisconnectCaptureDevice(const int) override { return 0; }
  RecordingExternalCapture capture;
  bool refuse = false;
  int released = -1;
};

// A capturer that hands out one fixed frame buffer, as a real one does. Its
// frames' updated region is what Paint() changed since the previous frame
// (all of the first frame).
class FakeScreen : public DesktopCapturer {
 public:
  explicit FakeScreen(DesktopSize size) : memory_(new BasicDesktopFrame(size)), changed_(DesktopRect::MakeSize(size)) {
    for (int i = 0; i < size.width() * size.height() * 4; ++i) memory_->data()[i] = 100;
  }
  void Start(Callback* callback) override { callback_ = callback; }
  void Capture(const DesktopRegion&) override {
    class View : public DesktopFrame {
     public:
      explicit View(DesktopFrame* f) : DesktopFrame(f->size(), f->stride(), f->data(), nullptr) {}
    };
    DesktopFrame* frame = new View(memory_.get());
    frame->mutable_updated_region()->Swap(&changed_);
    changed_.Clear();
    callback_->OnCaptureCompleted(frame);
  }
  // Fills `rect` with pixels made from `seed`.
  void Paint(const DesktopRect& rect, int seed) {
    for (int y = rect.top(); y < rect.bottom(); ++y) {
      for (int x = rect.left(); x < rect.right(); ++x) {
        uint8_t* p = memory_->GetFrameDataAtPos(DesktopVector(x, y));
        for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>((x * 37 + y * 91 + c * 53 + seed * 17) ^ (x * y));
      }
    }
    changed_.AddRect(rect);
  }
  DesktopFrame* memory() { return memory_.get(); }

 private:
  Callback* callback_ = nullptr;
  std::unique_ptr<DesktopFrame> memory_;
  DesktopRegion changed_;
};

// Reports a 4 x 2 cursor: columns 0-1 transparent, 2 opaque white, 3 half grey.
// Move() and NewShape() take effect at the next Capture(); the new shape is
// 5 x 2, its column 2 opaque grey and a fifth opaque column.
class FakeMonitor : public MouseCursorMonitor {
 public:
  FakeMonitor(DesktopVector position, CursorState state) : position_(position), state_(state) {}
  void Init(Callback* callback, Mode) override {
    callback_ = callback;
    ReportShape(255, 4);
  }
  void Capture() override {
    if (new_shape_) ReportShape(200, 5);
    new_shape_ = false;
    callback_->OnMouseCursorPosition(state_, position_);
  }
  DesktopRect GetScreenRect() override { return DesktopRect::MakeWH(10, 8); }
  void Move(DesktopVector position, CursorState state) {
    position_ = position;
    state_ = state;
  }
  void NewShape() { new_shape_ = true; }

 private:
  void ReportShape(uint8_t opaque, int width) {
    DesktopFrame* image = new BasicDesktopFrame(DesktopSize(width, 2));
    for (int y = 0; y < 2; ++y) {
      uint8_t* p = image->GetFrameDataAtPos(DesktopVector(0, y));
      const uint8_t px[4][4] = {{0, 0, 0, 0}, {9, 9, 9, 0}, {opaque, opaque, opaque, 255}, {64, 64, 64, 128}};
      memcpy(p, px, sizeof(px));
      if (width > 4) memcpy(p + 16, px[2], 4);
    }
    callback_->OnMouseCursor(new MouseCursor(image, DesktopVector(1, 1)));
  }
  Callback* callback_ = nullptr;
  DesktopVector position_;
  CursorState state_;
  bool new_shape_ = false;
};

class Inspector : public DesktopCapturer::Callback {
 public:
  SharedMemory* CreateSharedMemory(size_t) override { return nullptr; }
  void OnCaptureCompleted(DesktopFrame* frame) override {
    ASSERT_NE(nullptr, frame);
    seen.assign(frame->data(), frame->data() + frame->stride() * frame->size().height());
    stride = frame->stride();
    delete frame;
  }
  const uint8_t* At(int x, int y) const { return &seen[static_cast<size_t>(y) * stride + x * 4]; }
  std::vector<uint8_t> seen;
  int stride = 0;
};

TEST(KzpcDesktopCapturerTest, BlendsTheCursorAndRestoresTheCapturerMemory) {
  struct Case {
    const char* name;
    DesktopVector position;
    MouseCursorMonitor::CursorState state;
    bool blend;
    int changed_pixels;
  } cases[] = {
      {"inside", DesktopVector(5, 5), MouseCursorMonitor::INSIDE, true, 4},
      {"clipped at the right edge", DesktopVector(8, 5), MouseCursorMonitor::INSIDE, true, 2},
      {"entirely outside the frame", DesktopVector(50, 50), MouseCursorMonitor::INSIDE, true, 0},
      {"pointer outside", DesktopVector(5, 5), MouseCursorMonitor::OUTSIDE, true, 0},
      {"blending off", DesktopVector(5, 5), MouseCursorMonitor::INSIDE, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScreen* screen = new FakeScreen(DesktopSize(10, 8));
    KzpcDesktopCapturer composer(screen, new FakeMonitor(c.position, c.state), c.blend);
    Inspector inspector;
    composer.Start(&inspector);
    composer.Capture(DesktopRegion());
    int changed = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 10; ++x) changed += inspector.At(x, y)[0] != 100;
    }
    EXPECT_EQ(c.changed_pixels, changed);
    if (c.changed_pixels == 4) {
      // Hotspot (1, 1) at (5, 5): the cursor's column 2 lands on x = 6, column 3 on x = 7.
      EXPECT_EQ(255, inspector.At(6, 4)[0]);
      EXPECT_EQ(64 + 100 * 127 / 255, inspector.At(7, 4)[0]);
      EXPECT_EQ(100, inspector.At(7, 4)[3]);  // alpha byte of the desktop kept
      EXPECT_EQ(100, inspector.At(5, 4)[0]);  // transparent cursor pixel
    }
    // The capturer's own memory is clean again.
    for (int i = 0; i < 10 * 8 * 4; ++i) ASSERT_EQ(100, screen->memory()->data()[i]);
  }
}

TEST(VirtalCameralDeviceTest, PacedDelivery) {
  // Each delivery takes `work_ms` of tick time, at least the 20 ms period, so
  // the count follows from the tick clock alone (no real wait is reached).
  struct Case {
    int duration_ms;
    int work_ms;
    int frames;
  } cases[] = {{0, 20, 0}, {20, 20, 1}, {60, 20, 3}, {60, 25, 3}, {50, 50, 1}, {20, 45, 1}};
  std::vector<uint8_t> buffer(CalcBufferSize(kI420, 5, 5), 16);
  TickTime::UseFakeClock(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.duration_ms << " ms, " << c.work_ms << " ms a frame");
    RecordingExternalCapture capture;
    capture.work_ms = c.work_ms;
    VirtalCameralDevice device(&capture);
    device.ReadI420FrameBuffer(buffer.data(), static_cast<int>(buffer.size()), 5, 5, c.duration_ms, 50);
    EXPECT_EQ(c.frames, capture.frames);
    if (c.frames > 0) {
      EXPECT_EQ(43u, capture.last_length);
      EXPECT_EQ(kVideoI420, capture.last_type);
    }
  }
  TickTime::UseRealClock();
}

// The device paces on the clock it was given, not on the tick clock: a
// second of simulated time at 250 ms a delivery is four deliveries and no
// real wait.
TEST(VirtalCameralDeviceTest, PacedDeliveryFollowsTheGivenClock) {
  std::vector<uint8_t> buffer(CalcBufferSize(kI420, 5, 5), 16);
  SimulatedClock clock(1000000);
  RecordingExternalCapture capture;
  capture.clock = &clock;
  capture.work_ms = 250;
  VirtalCameralDevice device(&capture, &clock);
  EXPECT_EQ(&clock, device.clock());
  device.ReadI420FrameBuffer(buffer.data(), static_cast<int>(buffer.size()), 5, 5, 1000, 50);
  EXPECT_EQ(4, capture.frames);
  EXPECT_EQ(2000, clock.TimeInMilliseconds());
}

TEST(VirtalCameralDeviceTest, PacedDeliveryWaitsOutThePeriod) {
  // A delivery quicker than the period is followed by a wait: over 60 ms at
  // 50 frames a second about 3 frames go (whole-millisecond ticks may let a
  // fourth through), and at least one; a slow machine only makes the waits
  // longer.
  std::vector<uint8_t> buffer(CalcBufferSize(kI420, 5, 5), 16);
  RecordingExternalCapture capture;
  VirtalCameralDevice device(&capture);
  device.ReadI420FrameBuffer(buffer.data(), static_cast<int>(buffer.size()), 5, 5, 60, 50);
  EXPECT_GE(capture.frames, 1);
  EXPECT_LE(capture.frames, 4);
}

TEST(VirtalCameralDeviceTest, OddSizedCaptureDeliversTheWholePicture) {
  RecordingExternalCapture capture;
  VirtalCameralDevice device(&capture);
  KzpcDesktopCapturerCallBack callback(&device);
  DesktopFrame* frame = new BasicDesktopFrame(DesktopSize(5, 5));
  callback.OnCaptureCompleted(frame);
  // The planes go to the I420 entry as they are: 5 x 5 luma, 3 x 3 chroma.
  EXPECT_EQ(1, capture.i420_frames);
  EXPECT_EQ(0, capture.frames);
  EXPECT_EQ(5, capture.last_width);
  EXPECT_EQ(5, capture.last_height);
  EXPECT_EQ(5, capture.last_pitches[0]);
  EXPECT_EQ(3, capture.last_pitches[1]);
  EXPECT_EQ(3, capture.last_pitches[2]);
  callback.OnCaptureCompleted(nullptr);  // nothing captured: nothing delivered
  EXPECT_EQ(1, capture.i420_frames);
}

// Converts each frame whole into `reference` (and notes whether its updated
// region was empty) before handing it on.
class ReferenceTee : public DesktopCapturer::Callback {
 public:
  explicit ReferenceTee(DesktopCapturer::Callback* next) : next_(next) {}
  SharedMemory* CreateSharedMemory(size_t) override { return nullptr; }
  void OnCaptureCompleted(DesktopFrame* frame) override {
    ASSERT_NE(nullptr, frame);
    region_empty = frame->updated_region().is_empty();
    EXPECT_EQ(0, I420VideoFrameTools::ARGB2I420VideoFrame(frame->data(), frame->size().width(),
                                                          frame->size().height(), reference, frame->stride()));
    next_->OnCaptureCompleted(frame);
  }
  I420VideoFrame reference;
  bool region_empty = false;

 private:
  DesktopCapturer::Callback* next_;
};

// The planes last delivered equal `reference`, byte for byte.
void ExpectDelivered(const RecordingExternalCapture& capture, const I420VideoFrame& reference) {
  const int w = reference.width(), h = reference.height();
  ASSERT_EQ(w, capture.last_width);
  ASSERT_EQ(h, capture.last_height);
  const PlaneType types[3] = {kYPlane, kUPlane, kVPlane};
  const int widths[3] = {w, (w + 1) / 2, (w + 1) / 2}, rows[3] = {h, (h + 1) / 2, (h + 1) / 2};
  for (int i = 0; i < 3; ++i) {
    ASSERT_GE(capture.last_planes[i].size(), static_cast<size_t>(capture.last_pitches[i]) * rows[i]);
    int differing = 0;
    for (int y = 0; y < rows[i]; ++y) {
      for (int x = 0; x < widths[i]; ++x) {
        differing += capture.last_planes[i][static_cast<size_t>(y) * capture.last_pitches[i] + x] !=
                     reference.buffer(types[i])[y * reference.stride(types[i]) + x];
      }
    }
    EXPECT_EQ(0, differing) << "plane " << i;
  }
}

// Converting only the updated region into the kept picture gives what a
// whole conversion gives: odd sizes, odd positions, edges, several
// rectangles, and nothing changed (the kept picture goes again).
TEST(KzpcDesktopCapturerCallBackTest, PartialConversionEqualsAWholeOne) {
  const DesktopSize sizes[] = {DesktopSize(16, 10), DesktopSize(7, 5), DesktopSize(33, 17)};
  for (const DesktopSize& size : sizes) {
    const int w = size.width(), h = size.height();
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    struct Step {
      const char* name;
      std::vector<DesktopRect> rects;
    } steps[] = {
        {"first frame", {}},
        {"one pixel at an odd place", {DesktopRect::MakeXYWH(3, 1, 1, 1)}},
        {"odd position and size", {DesktopRect::MakeXYWH(1, 3, 3, 1)}},
        {"right and bottom edges", {DesktopRect::MakeLTRB(w - 1, 0, w, h), DesktopRect::MakeLTRB(0, h - 1, w, h)}},
        {"nothing", {}},
        {"two apart", {DesktopRect::MakeXYWH(0, 0, 2, 2), DesktopRect::MakeLTRB(w - 3, h - 3, w, h)}},
        {"everything", {DesktopRect::MakeSize(size)}},
    };
    RecordingExternalCapture capture;
    capture.keep_planes = true;
    VirtalCameralDevice device(&capture);
    KzpcDesktopCapturerCallBack converter(&device);
    ReferenceTee tee(&converter);
    FakeScreen screen(size);
    screen.Start(&tee);
    int seed = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      for (const DesktopRect& rect : step.rects) screen.Paint(rect, ++seed);
      screen.Capture(DesktopRegion());
      ExpectDelivered(capture, tee.reference);
    }
    EXPECT_EQ(7, capture.i420_frames);
  }
}

// The composed capturer reports the cursor's old and new place as changed,
// so the partial conversion still equals a whole conversion of the blended
// picture; a still cursor over a still screen changes nothing.
TEST(KzpcDesktopCapturerCallBackTest, CursorChangesAreConverted) {
  using State = MouseCursorMonitor::CursorState;
  struct Step {
    const char* name;
    DesktopVector position;
    State state;
    bool new_shape;
    bool paint;
    bool expect_empty_region;
  } steps[] = {
      {"first frame", DesktopVector(5, 5), MouseCursorMonitor::INSIDE, false, false, false},
      {"still", DesktopVector(5, 5), MouseCursorMonitor::INSIDE, false, false, true},
      {"moved to an odd place", DesktopVector(6, 3), MouseCursorMonitor::INSIDE, false, false, false},
      {"new shape", DesktopVector(6, 3), MouseCursorMonitor::INSIDE, true, false, false},
      {"gone", DesktopVector(6, 3), MouseCursorMonitor::OUTSIDE, false, false, false},
      {"still gone", DesktopVector(2, 2), MouseCursorMonitor::OUTSIDE, false, false, true},
      {"back, clipped at the corner", DesktopVector(10, 8), MouseCursorMonitor::INSIDE, false, false, false},
      {"moved while the screen changed", DesktopVector(1, 1), MouseCursorMonitor::INSIDE, false, true, false},
      {"off the picture", DesktopVector(40, 40), MouseCursorMonitor::INSIDE, false, false, false},
  };
  RecordingExternalCapture capture;
  capture.keep_planes = true;
  VirtalCameralDevice device(&capture);
  KzpcDesktopCapturerCallBack converter(&device);
  ReferenceTee tee(&converter);
  FakeScreen* screen = new FakeScreen(DesktopSize(11, 9));
  screen->Paint(DesktopRect::MakeWH(11, 9), 1);
  FakeMonitor* monitor = new FakeMonitor(steps[0].position, steps[0].state);
  KzpcDesktopCapturer composer(screen, monitor, true);
  composer.Start(&tee);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    monitor->Move(step.position, step.state);
    if (step.new_shape) monitor->NewShape();
    if (step.paint) screen->Paint(DesktopRect::MakeXYWH(7, 4, 3, 3), 2);
    composer.Capture(DesktopRegion());
    EXPECT_EQ(step.expect_empty_region, tee.region_empty);
    ExpectDelivered(capture, tee.reference);
  }
}

TEST(I420VideoFrameToolsTest, HonoursTheSourceStride) {
  // 2 x 2 white pixels in rows 16 bytes apart, the padding black.
  std::vector<uint8_t> pixels(32, 0);
  for (int y = 0; y < 2; ++y) memset(&pixels[y * 16], 255, 8);
  I420VideoFrame frame;
  ASSERT_EQ(0, I420VideoFrameTools::ARGB2I420VideoFrame(pixels.data(), 2, 2, frame, 16));
  EXPECT_EQ(235, frame.buffer(kYPlane)[frame.stride(kYPlane)]);
  EXPECT_EQ(-1, I420VideoFrameTools::ARGB2I420VideoFrame(nullptr, 2, 2, frame));
  EXPECT_EQ(-1, I420VideoFrameTools::ARGB2I420VideoFrame(pixels.data(), 2, 2, frame, 4));
  uint8_t small[5];
  EXPECT_EQ(-1, I420VideoFrameTools::I420VideoFrame2Byte(frame, sizeof(small), small));
}

TEST(VirtualCameraTest, CapturesTheScreenAtMostFiftyTimesASecond) {
  XvfbProcess xvfb("320x240x24");
  ASSERT_TRUE(xvfb.ok());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  FakeViECapture engine;
  VirtualCamera camera(&engine);
  ASSERT_TRUE(camera.StartDesktopCapture(true));
  // Wait for the capture thread to get going (slow on a loaded machine), then
  // for a few more frames, and compare their count with the time they took.
  auto count = [&engine] {
    std::lock_guard<std::mutex> lock(engine.capture.mutex);
    return engine.capture.i420_frames;
  };
  auto wait_for = [&count](int frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count() < frames && std::chrono::steady_clock::now() < deadline) usleep(1000);
    return count() >= frames;
  };
  ASSERT_TRUE(wait_for(1));
  const int first = count();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for(first + 10));
  const int during = count() - first;
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(camera.StopDesktopCapture());
  EXPECT_EQ(7, engine.released);
  EXPECT_LE(during, elapsed_ms / 20 + 2);  // never more than one frame per 20 ms
  EXPECT_EQ(320, engine.capture.last_width);
  EXPECT_EQ(240, engine.capture.last_height);
  EXPECT_EQ(0, engine.capture.frames);  // only the I420 entry is used
  const int frames = count();
  usleep(100 * 1000);
  EXPECT_EQ(frames, count());  // nothing after the stop
  EXPECT_FALSE(camera.StopDesktopCapture());  // second stop: nothing to do

  engine.refuse = true;
  EXPECT_FALSE(camera.StartDesktopCapture(false));
  unsetenv("DISPLAY");
}

// A camera destroyed while it captures stops first: its thread ends before
// the device goes, the engine's device is released and nothing more is asked
// or delivered.
TEST(VirtualCameraTest, DestroyedWhileCapturingStopsFirst) {
  XvfbProcess xvfb("320x240x24");
  ASSERT_TRUE(xvfb.ok());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  FakeViECapture engine;
  auto asked = [&engine] {
    std::lock_guard<std::mutex> lock(engine.capture.mutex);
    return engine.capture.asked;
  };
  {
    VirtualCamera camera(&engine);
    ASSERT_TRUE(camera.StartDesktopCapture(false));
    for (int i = 0; i < 1000 && asked() < 3; ++i) usleep(10 * 1000);
  }
  EXPECT_EQ(7, engine.released);
  const int after = asked();
  EXPECT_GE(after, 3);
  usleep(100 * 1000);
  EXPECT_EQ(after, asked());
  unsetenv("DISPLAY");
}

// The engine's frame-rate rule is asked once per 20 ms period before the
// capture: only the pictures it keeps are captured and delivered. The stop
// wakes the thread out of its period's wait.
TEST(VirtualCameraTest, CapturesOnlyWhatTheRateRuleKeepsAndStopsAtOnce) {
  XvfbProcess xvfb("320x240x24");
  ASSERT_TRUE(xvfb.ok());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  FakeViECapture engine;
  engine.capture.keep_every = 3;
  VirtualCamera camera(&engine);
  ASSERT_TRUE(camera.StartDesktopCapture(false));
  auto asked = [&engine] {
    std::lock_guard<std::mutex> lock(engine.capture.mutex);
    return engine.capture.asked;
  };
  for (int i = 0; i < 1000 && asked() < 12; ++i) usleep(10 * 1000);
  EXPECT_TRUE(camera.StopDesktopCapture());
  std::lock_guard<std::mutex> lock(engine.capture.mutex);
  ASSERT_GE(engine.capture.asked, 12);
  EXPECT_EQ(engine.capture.asked / 3, engine.capture.i420_frames);
  EXPECT_EQ(0, engine.capture.frames);
  unsetenv("DISPLAY");
}

// Each camera ends only its own capture loop: destroying an idle camera, or
// stopping another that captured beside it, leaves a running camera's
// capture going.
TEST(VirtualCameraTest, EachCameraEndsOnlyItsOwnCapture) {
  XvfbProcess xvfb("320x240x24");
  ASSERT_TRUE(xvfb.ok());
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  FakeViECapture engine, other_engine;
  auto asked = [](FakeViECapture& e) {
    std::lock_guard<std::mutex> lock(e.capture.mutex);
    return e.capture.asked;
  };
  // True once the camera on `e` has asked for three more pictures.
  auto keeps_capturing = [&asked](FakeViECapture& e) {
    const int from = asked(e);
    for (int i = 0; i < 2000; ++i) {
      if (asked(e) >= from + 3) return true;
      usleep(10 * 1000);
    }
    return false;
  };
  VirtualCamera running(&engine);
  ASSERT_TRUE(running.StartDesktopCapture(false));
  ASSERT_TRUE(keeps_capturing(engine));

  { VirtualCamera idle(&other_engine); }
  EXPECT_EQ(-1, other_engine.released);  // an idle camera has nothing to release
  EXPECT_TRUE(keeps_capturing(engine)) << "destroying an idle camera ended another's capture";

  {
    VirtualCamera second(&other_engine);
    ASSERT_TRUE(second.StartDesktopCapture(false));
    EXPECT_TRUE(keeps_capturing(other_engine));
    EXPECT_TRUE(second.StopDesktopCapture());
  }
  EXPECT_TRUE(keeps_capturing(engine)) << "stopping one camera ended another's capture";

  EXPECT_TRUE(running.StopDesktopCapture());
  const int after = asked(engine);
  usleep(100 * 1000);
  EXPECT_EQ(after, asked(engine));
  unsetenv("DISPLAY");
}

}  // namespace
}  // namespace webrtc
