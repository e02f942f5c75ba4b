// Screen and cursor capture against a private Xvfb screen.
// gtest must come before Xlib, whose None macro clashes with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "testing/xvfb/xvfb_process.h"
#include "webrtc/modules/desktop_capture/desktop_capturer.h"
#include "webrtc/modules/desktop_capture/mac_app_configure.h"
#include "webrtc/modules/desktop_capture/mouse_cursor_monitor.h"

namespace webrtc {
namespace {

class FrameCollector : public DesktopCapturer::Callback {
 public:
  SharedMemory* CreateSharedMemory(size_t) override { return nullptr; }
  void OnCaptureCompleted(DesktopFrame* frame) override {
    ++calls;
    if (frame) {
      updated = frame->updated_region().bounds();
      region = frame->updated_region();
      capture_time_ms = frame->capture_time_ms();
    }
    last.reset(frame ? BasicDesktopFrame::CopyOf(*frame) : nullptr);
    // Marks the capturer's own memory: a capture that does not read the
    // screen hands the mark out again.
    if (frame && mark) std::memset(frame->data(), kMark, DesktopFrame::kBytesPerPixel);
    delete frame;
  }
  // The first pixel of the last frame still carries the mark.
  bool Marked() const {
    const uint8_t* p = last->data();
    return p[0] == kMark && p[1] == kMark && p[2] == kMark && p[3] == kMark;
  }
  static constexpr uint8_t kMark = 0x5a;
  bool mark = false;
  int calls = 0;
  int64_t capture_time_ms = -1;
  DesktopRect updated;
  DesktopRegion region;
  std::unique_ptr<DesktopFrame> last;
};

// A clock that moves 7 ms each time it is read.
class SteppingClock : public Clock {
 public:
  int64_t TimeInMilliseconds() const override { return ms_ += 7; }
  int64_t TimeInMicroseconds() const override { return TimeInMilliseconds() * 1000; }
  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) const override { seconds = fractions = 0; }
  int64_t CurrentNtpInMilliseconds() const override { return 0; }
  int64_t WallTimeInMilliseconds() const override { return 0; }

 private:
  mutable std::atomic<int64_t> ms_{0};
};

class CursorCollector : public MouseCursorMonitor::Callback {
 public:
  void OnMouseCursor(MouseCursor* cursor) override {
    ++shapes;
    cursor_.reset(cursor);
  }
  void OnMouseCursorPosition(MouseCursorMonitor::CursorState s, const DesktopVector& p) override {
    state = s;
    position = p;
    ++positions;
  }
  int shapes = 0;
  int positions = 0;
  MouseCursorMonitor::CursorState state = MouseCursorMonitor::OUTSIDE;
  DesktopVector position;
  std::unique_ptr<MouseCursor> cursor_;
};

class DesktopCaptureX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_.reset(new XvfbProcess("640x480x24"));
    ASSERT_TRUE(xvfb_->ok());
    options_.set_display_name(xvfb_->display());
    painter_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(nullptr, painter_);
  }
  void TearDown() override {
    if (painter_) XCloseDisplay(painter_);
  }

  // A mapped window filled with one colour (0xRRGGBB).
  void Paint(int x, int y, int w, int h, unsigned long rgb) {
    XSetWindowAttributes attrs;
    attrs.override_redirect = True;
    attrs.background_pixel = rgb;
    Window win = XCreateWindow(painter_, DefaultRootWindow(painter_), x, y, static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel, &attrs);
    XMapWindow(painter_, win);
    XSync(painter_, False);
    usleep(50 * 1000);
  }

  // A rectangle drawn straight onto the root window (0xRRGGBB).
  void Fill(int x, int y, int w, int h, unsigned long rgb) {
    GC gc = XCreateGC(painter_, DefaultRootWindow(painter_), 0, nullptr);
    XSetForeground(painter_, gc, rgb);
    XFillRectangle(painter_, DefaultRootWindow(painter_), gc, x, y, static_cast<unsigned>(w),
                   static_cast<unsigned>(h));
    XFreeGC(painter_, gc);
    XSync(painter_, False);
  }

  // Every rectangle of `region` lies within `outer`, and `inner` is covered.
  static void ExpectRegionBetween(const DesktopRegion& region, const DesktopRect& inner, const DesktopRect& outer) {
    ASSERT_FALSE(region.is_empty());
    for (const DesktopRect& r : region.rects()) {
      DesktopRect clipped = r;
      clipped.IntersectWith(outer);
      EXPECT_TRUE(clipped.equals(r)) << r.left() << "," << r.top() << " " << r.width() << "x" << r.height();
    }
    const DesktopRect& b = region.bounds();
    EXPECT_TRUE(b.left() <= inner.left() && b.top() <= inner.top() && b.right() >= inner.right() &&
                b.bottom() >= inner.bottom());
  }

  static void ExpectPixel(const DesktopFrame& frame, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t* p = frame.GetFrameDataAtPos(DesktopVector(x, y));
    EXPECT_EQ(b, p[0]) << x << "," << y;
    EXPECT_EQ(g, p[1]) << x << "," << y;
    EXPECT_EQ(r, p[2]) << x << "," << y;
  }

  std::unique_ptr<XvfbProcess> xvfb_;
  DesktopCaptureOptions options_;
  Display* painter_ = nullptr;
};

TEST_F(DesktopCaptureX11Test, CapturesWhatIsOnScreenWithAndWithoutSharedMemory) {
  Paint(100, 50, 200, 100, 0xff0000);
  Paint(400, 300, 40, 30, 0x00c0ff);
  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "shared memory" : "plain reads");
    options_.set_use_shared_memory(shm);
    std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create(options_));
    FrameCollector collector;
    capturer->Start(&collector);
    capturer->Capture(DesktopRegion());
    ASSERT_EQ(1, collector.calls);
    ASSERT_NE(nullptr, collector.last);
    const DesktopFrame& frame = *collector.last;
    EXPECT_EQ(640, frame.size().width());
    EXPECT_EQ(480, frame.size().height());
    ExpectPixel(frame, 150, 100, 0xff, 0, 0);
    ExpectPixel(frame, 100, 50, 0xff, 0, 0);
    ExpectPixel(frame, 299, 149, 0xff, 0, 0);
    ExpectPixel(frame, 300, 150, 0, 0, 0);
    ExpectPixel(frame, 420, 310, 0, 0xc0, 0xff);
    ExpectPixel(frame, 30, 30, 0, 0, 0);
    EXPECT_TRUE(collector.updated.equals(DesktopRect::MakeWH(640, 480)));

    // Later captures see changes.
    Paint(0, 0, 20, 20, 0x00ff00);
    capturer->Capture(DesktopRegion());
    ASSERT_EQ(2, collector.calls);
    ExpectPixel(*collector.last, 5, 5, 0, 0xff, 0);
  }
}

// Screen values supplied by the application replace the display's: the
// capture covers their pixel bounds (within the screen) at their scale.
TEST_F(DesktopCaptureX11Test, ApplicationScreenValuesSetTheCapturedArea) {
  Paint(0, 0, 640, 480, 0x000000);
  Paint(150, 100, 20, 20, 0xff0000);
  struct Case {
    const char* name;
    bool from_app;
    int scale, width, height;
    int frame_width, frame_height, dpi;
  } cases[] = {
      {"display's own", false, 0, 0, 0, 640, 480, 96},
      {"320x240 points at scale 1", true, 1, 320, 240, 320, 240, 96},
      {"200x150 points at scale 2", true, 2, 200, 150, 400, 300, 192},
      {"larger than the screen", true, 1, 800, 600, 640, 480, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MacAppConfigure::screen_scale_factor = c.scale;
    MacAppConfigure::screen_width = c.width;
    MacAppConfigure::screen_height = c.height;
    MacAppConfigure::get_screen_info_from_app = c.from_app;
    std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create(options_));
    FrameCollector collector;
    capturer->Start(&collector);
    capturer->Capture(DesktopRegion());
    ASSERT_NE(nullptr, collector.last);
    EXPECT_EQ(c.frame_width, collector.last->size().width());
    EXPECT_EQ(c.frame_height, collector.last->size().height());
    EXPECT_EQ(c.dpi, collector.last->dpi().x());
    ExpectPixel(*collector.last, 160, 110, 0xff, 0, 0);
  }
  MacAppConfigure::get_screen_info_from_app = false;
}

// With DAMAGE, a capture reports (and reads) only what was drawn since the
// previous one; a static screen is not read at all.
TEST_F(DesktopCaptureX11Test, UpdatedRegionIsWhatWasDrawnSinceThePreviousCapture) {
  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "shared memory" : "plain reads");
    options_.set_use_shared_memory(shm);
    std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create(options_));
    FrameCollector collector;
    collector.mark = true;
    capturer->Start(&collector);
    capturer->Capture(DesktopRegion());
    ASSERT_NE(nullptr, collector.last);
    EXPECT_TRUE(collector.updated.equals(DesktopRect::MakeWH(640, 480)));  // first capture: all of it

    capturer->Capture(DesktopRegion());  // nothing drawn
    ASSERT_EQ(2, collector.calls);
    ASSERT_NE(nullptr, collector.last);
    EXPECT_TRUE(collector.region.is_empty());
    EXPECT_TRUE(collector.Marked());  // the screen was not read

    Fill(101, 51, 31, 21, 0xff0000);
    Fill(501, 401, 3, 3, 0x00ff00);
    capturer->Capture(DesktopRegion());
    ASSERT_NE(nullptr, collector.last);
    ExpectRegionBetween(collector.region, DesktopRect::MakeXYWH(101, 51, 403, 353),
                        DesktopRect::MakeLTRB(101, 51, 504, 404));
    // The two drawings stay apart: the space between them is not reported.
    for (const DesktopRect& r : collector.region.rects()) {
      EXPECT_FALSE(r.left() < 300 && r.right() > 300 && r.top() < 200 && r.bottom() > 200);
    }
    EXPECT_FALSE(collector.Marked());  // read again
    ExpectPixel(*collector.last, 101, 51, 0xff, 0, 0);
    ExpectPixel(*collector.last, 131, 71, 0xff, 0, 0);
    ExpectPixel(*collector.last, 132, 72, 0, 0, 0);
    ExpectPixel(*collector.last, 503, 403, 0, 0xff, 0);

    capturer->Capture(DesktopRegion());
    EXPECT_TRUE(collector.region.is_empty());
    ExpectPixel(*collector.last, 101, 51, 0xff, 0, 0);  // the previous pixels, as read
  }
}

// Every kind of change reaches the picture: after each one, the capture that
// reads only the damage equals a fresh capture of the whole screen.
TEST_F(DesktopCaptureX11Test, EveryKindOfChangeIsCaptured) {
  Display* d = painter_;
  const Window root = DefaultRootWindow(d);
  Window win = 0;
  GC gc = XCreateGC(d, root, 0, nullptr);
  struct Step {
    const char* name;
    std::function<void()> act;
  } steps[] = {
      {"map a window", [&] {
         XSetWindowAttributes attrs;
         attrs.override_redirect = True;
         attrs.background_pixel = 0x3366ff;
         win = XCreateWindow(d, root, 33, 45, 101, 77, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &attrs);
         XMapWindow(d, win);
       }},
      {"draw inside the window", [&] {
         XSetForeground(d, gc, 0xffff00);
         XFillRectangle(d, win, gc, 7, 9, 13, 11);
       }},
      {"move the window", [&] { XMoveWindow(d, win, 301, 203); }},
      {"copy an area", [&] { XCopyArea(d, root, root, gc, 301, 203, 50, 40, 11, 300); }},
      {"put an image", [&] {
         XImage* image = XGetImage(d, root, 0, 0, 17, 9, AllPlanes, ZPixmap);
         for (int y = 0; y < 9; ++y) {
           for (int x = 0; x < 17; ++x) XPutPixel(image, x, y, static_cast<unsigned long>(x * 15) << 8 | y * 28);
         }
         XPutImage(d, root, gc, image, 0, 0, 601, 3, 17, 9);
         XDestroyImage(image);
       }},
      {"unmap the window", [&] { XUnmapWindow(d, win); }},
  };
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create(options_));
  FrameCollector collector;
  capturer->Start(&collector);
  capturer->Capture(DesktopRegion());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    XSync(d, False);
    capturer->Capture(DesktopRegion());
    ASSERT_NE(nullptr, collector.last);
    EXPECT_FALSE(collector.region.is_empty());
    std::unique_ptr<ScreenCapturer> fresh(ScreenCapturer::Create(options_));
    FrameCollector truth;
    fresh->Start(&truth);
    fresh->Capture(DesktopRegion());
    ASSERT_NE(nullptr, truth.last);
    int differing = 0;
    for (int y = 0; y < 480; ++y) {
      differing += std::memcmp(collector.last->GetFrameDataAtPos(DesktopVector(0, y)),
                               truth.last->GetFrameDataAtPos(DesktopVector(0, y)), 640 * 4) != 0;
    }
    EXPECT_EQ(0, differing);
  }
  XFreeGC(d, gc);
}

// Damage is reported within the captured area: clipped to it.
TEST_F(DesktopCaptureX11Test, UpdatedRegionIsClippedToTheCapturedArea) {
  MacAppConfigure::screen_scale_factor = 1;
  MacAppConfigure::screen_width = 320;
  MacAppConfigure::screen_height = 240;
  MacAppConfigure::get_screen_info_from_app = true;
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create(options_));
  MacAppConfigure::get_screen_info_from_app = false;
  FrameCollector collector;
  capturer->Start(&collector);
  capturer->Capture(DesktopRegion());
  EXPECT_TRUE(collector.updated.equals(DesktopRect::MakeWH(320, 240)));
  Fill(300, 200, 100, 100, 0xffffff);
  Fill(400, 10, 10, 10, 0xffffff);  // outside the area: nothing to read
  capturer->Capture(DesktopRegion());
  EXPECT_TRUE(collector.updated.equals(DesktopRect::MakeLTRB(300, 200, 320, 240)));
  ExpectPixel(*collector.last, 319, 239, 0xff, 0xff, 0xff);
  Fill(400, 10, 10, 10, 0x808080);
  capturer->Capture(DesktopRegion());
  EXPECT_TRUE(collector.region.is_empty());
}

// A server without DAMAGE: every capture reads and reports the whole screen.
TEST_F(DesktopCaptureX11Test, WithoutDamageEveryCaptureIsWhole) {
  XvfbProcess plain("320x240x24", {"-extension", "DAMAGE"});
  ASSERT_TRUE(plain.ok());
  options_.set_display_name(plain.display());
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create(options_));
  FrameCollector collector;
  collector.mark = true;
  capturer->Start(&collector);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    capturer->Capture(DesktopRegion());
    ASSERT_NE(nullptr, collector.last);
    EXPECT_TRUE(collector.updated.equals(DesktopRect::MakeWH(320, 240)));
    EXPECT_FALSE(collector.Marked());
  }
}

// A capture is timed on the options' clock, read once before and once after.
TEST_F(DesktopCaptureX11Test, CaptureTimeComesFromTheGivenClock) {
  SteppingClock clock;
  options_.set_clock(&clock);
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create(options_));
  FrameCollector collector;
  capturer->Start(&collector);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    capturer->Capture(DesktopRegion());
    ASSERT_NE(nullptr, collector.last);
    EXPECT_EQ(7, collector.capture_time_ms);
  }
}

TEST_F(DesktopCaptureX11Test, UnreachableDisplayYieldsNoFrame) {
  options_.set_display_name(":31999");
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create(options_));
  FrameCollector collector;
  capturer->Start(&collector);
  capturer->Capture(DesktopRegion());
  EXPECT_EQ(1, collector.calls);
  EXPECT_EQ(nullptr, collector.last);
  EXPECT_EQ(nullptr, MouseCursorMonitor::CreateForScreen(options_, -1));
}

TEST_F(DesktopCaptureX11Test, CursorShapeAndPosition) {
  std::unique_ptr<MouseCursorMonitor> monitor(MouseCursorMonitor::CreateForScreen(options_, -1));
  ASSERT_NE(nullptr, monitor);
  CursorCollector collector;
  monitor->Init(&collector, MouseCursorMonitor::SHAPE_AND_POSITION);
  EXPECT_EQ(1, collector.shapes);
  ASSERT_NE(nullptr, collector.cursor_);
  ASSERT_NE(nullptr, collector.cursor_->image());
  EXPECT_FALSE(collector.cursor_->image()->size().is_empty());
  EXPECT_TRUE(monitor->GetScreenRect().equals(DesktopRect::MakeWH(640, 480)));

  XWarpPointer(painter_, None, DefaultRootWindow(painter_), 0, 0, 0, 0, 100, 200);
  XSync(painter_, False);
  monitor->Capture();
  EXPECT_EQ(MouseCursorMonitor::INSIDE, collector.state);
  EXPECT_EQ(100, collector.position.x());
  EXPECT_EQ(200, collector.position.y());
  EXPECT_EQ(1, collector.shapes);  // unchanged shape is not reported again

  // A new cursor on the window under the pointer is a new shape.
  Cursor hand = XCreateFontCursor(painter_, XC_hand2);
  XDefineCursor(painter_, DefaultRootWindow(painter_), hand);
  XSync(painter_, False);
  for (int i = 0; i < 50 && collector.shapes < 2; ++i) {
    usleep(20 * 1000);
    monitor->Capture();
  }
  EXPECT_EQ(2, collector.shapes);
  XFreeCursor(painter_, hand);

  std::unique_ptr<MouseCursorMonitor> shape_only(MouseCursorMonitor::CreateForScreen(options_, -1));
  CursorCollector quiet;
  shape_only->Init(&quiet, MouseCursorMonitor::SHAPE_ONLY);
  shape_only->Capture();
  EXPECT_EQ(0, quiet.positions);
}

}  // namespace
}  // namespace webrtc
