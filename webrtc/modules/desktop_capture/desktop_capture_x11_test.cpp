// Screen and cursor capture against a private Xvfb screen.
// gtest must come before Xlib, whose None macro clashes with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "testing/watchdog/finish_within.h"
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

int g_painter_errors = 0;
int CountError(Display*, XErrorEvent*) {
  ++g_painter_errors;
  return 0;
}

// Detaches, from `own`'s connection, every shared-memory segment the other
// clients of the server have attached (X lets any client name another's
// resources). Returns how many it detached.
int DetachOtherClientsSegments(Display* own) {
  // Client numbers sit above the low 21 bits of a resource id (a server of
  // up to 256 clients); a fresh connection's ids start just above its base.
  constexpr unsigned long kIdBits = 0x1fffff;
  const unsigned long own_base = XAllocID(own) & ~kIdBits;
  XErrorHandler previous = XSetErrorHandler(&CountError);
  int detached = 0;
  for (unsigned long client = 1; client < 16; ++client) {
    const unsigned long base = client << 21;
    if (base == own_base) continue;
    for (unsigned long id = 1; id < 64; ++id) {
      XShmSegmentInfo info{};
      info.shmseg = base | id;
      g_painter_errors = 0;
      XShmDetach(own, &info);
      XSync(own, False);
      if (g_painter_errors == 0) ++detached;
    }
  }
  XSetErrorHandler(previous);
  return detached;
}

// A shared-memory read the server refuses (its segment detached behind the
// capturer's back, as a server does when it drops it) falls back to plain
// reads: the release of the shared buffers comes after the read's error trap
// has ended, so it does not wait on it.
TEST_F(DesktopCaptureX11Test, RefusedSharedMemoryReadFallsBackToPlainReads) {
  Paint(100, 50, 200, 100, 0xff0000);
  options_.set_use_shared_memory(true);
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create(options_));
  FrameCollector collector;
  capturer->Start(&collector);
  ASSERT_EQ(1, DetachOtherClientsSegments(painter_));
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "the capture after a refused read", [&] {
    capturer->Capture(DesktopRegion());
    Paint(0, 0, 20, 20, 0x00ff00);
    capturer->Capture(DesktopRegion());
  });
  ASSERT_EQ(2, collector.calls);
  ASSERT_NE(nullptr, collector.last);
  ExpectPixel(*collector.last, 150, 100, 0xff, 0, 0);
  ExpectPixel(*collector.last, 5, 5, 0, 0xff, 0);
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

// Monitors the server reports for a screen larger than them (a frame buffer
// beyond the monitor, a second monitor): the capture reads their area, and
// the cursor monitor's screen and positions speak of the same area, relative
// to its top-left corner.
TEST_F(DesktopCaptureX11Test, CursorSpeaksOfTheCapturedArea) {
  struct Monitor {
    int x, y, width, height;
  };
  struct Point {
    int root_x, root_y;
    MouseCursorMonitor::CursorState state;
  };
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;  // the first is the primary, on the screen's output
    DesktopRect area;
    std::vector<Point> points;
  } cases[] = {
      {"one monitor smaller than the frame buffer",
       {{0, 0, 320, 240}},
       DesktopRect::MakeWH(320, 240),
       {{310, 230, MouseCursorMonitor::INSIDE}, {500, 400, MouseCursorMonitor::OUTSIDE}}},
      {"one monitor away from the origin",
       {{100, 50, 320, 240}},
       DesktopRect::MakeXYWH(100, 50, 320, 240),
       {{110, 60, MouseCursorMonitor::INSIDE}, {419, 289, MouseCursorMonitor::INSIDE},
        {5, 5, MouseCursorMonitor::OUTSIDE}}},
      {"two monitors side by side",
       {{0, 0, 320, 240}, {320, 0, 200, 150}},
       DesktopRect::MakeWH(520, 240),
       {{500, 100, MouseCursorMonitor::INSIDE}, {10, 300, MouseCursorMonitor::OUTSIDE}}},
  };
  const Window root = DefaultRootWindow(painter_);
  XRRScreenResources* resources = XRRGetScreenResources(painter_, root);
  ASSERT_NE(nullptr, resources);
  ASSERT_GE(resources->noutput, 1);
  const RROutput output = resources->outputs[0];
  XRRFreeScreenResources(resources);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int index = 0;
    std::vector<Atom> names;
    for (const Monitor& m : c.monitors) {
      const bool first = index == 0;
      XRRMonitorInfo* info = XRRAllocateMonitor(painter_, first ? 1 : 0);
      info->name = XInternAtom(painter_, ("TEST" + std::to_string(index++)).c_str(), False);
      info->primary = first;
      info->x = m.x;
      info->y = m.y;
      info->width = m.width;
      info->height = m.height;
      info->mwidth = m.width / 4;
      info->mheight = m.height / 4;
      // On the output, the first takes the place of the output's own monitor.
      if (first) info->outputs[0] = output;
      XRRSetMonitor(painter_, root, info);
      XRRFreeMonitors(info);
      names.push_back(XInternAtom(painter_, ("TEST" + std::to_string(index - 1)).c_str(), False));
    }
    XSync(painter_, False);

    std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create(options_));
    FrameCollector frames;
    capturer->Start(&frames);
    capturer->Capture(DesktopRegion());
    ASSERT_NE(nullptr, frames.last);
    EXPECT_EQ(c.area.width(), frames.last->size().width());
    EXPECT_EQ(c.area.height(), frames.last->size().height());

    std::unique_ptr<MouseCursorMonitor> monitor(MouseCursorMonitor::CreateForScreen(options_, -1));
    ASSERT_NE(nullptr, monitor);
    EXPECT_TRUE(monitor->GetScreenRect().equals(DesktopRect::MakeSize(c.area.size())));  // before Init too
    CursorCollector cursor;
    monitor->Init(&cursor, MouseCursorMonitor::SHAPE_AND_POSITION);
    EXPECT_TRUE(monitor->GetScreenRect().equals(DesktopRect::MakeSize(c.area.size())));
    for (const Point& p : c.points) {
      SCOPED_TRACE(std::to_string(p.root_x) + "," + std::to_string(p.root_y));
      XWarpPointer(painter_, None, root, 0, 0, 0, 0, p.root_x, p.root_y);
      XSync(painter_, False);
      monitor->Capture();
      EXPECT_EQ(p.state, cursor.state);
      EXPECT_EQ(p.root_x - c.area.left(), cursor.position.x());
      EXPECT_EQ(p.root_y - c.area.top(), cursor.position.y());
    }
    for (Atom name : names) XRRDeleteMonitor(painter_, root, name);
    XSync(painter_, False);
  }
}

// The X server going away while capturing ends neither the process nor the
// capturing thread: the captures and the cursor polls that follow report
// nothing, and both close their connections. In a child process, so that a
// regression (Xlib's exit) shows as its status.
TEST_F(DesktopCaptureX11Test, LosingTheServerEndsTheCaptureNotTheProcess) {
  std::unique_ptr<XvfbProcess> doomed(new XvfbProcess("320x240x24"));
  ASSERT_TRUE(doomed->ok());
  options_.set_display_name(doomed->display());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create(options_));
    std::unique_ptr<MouseCursorMonitor> monitor(MouseCursorMonitor::CreateForScreen(options_, -1));
    FrameCollector frames;
    CursorCollector cursor;
    capturer->Start(&frames);
    if (monitor == nullptr) _exit(10);
    monitor->Init(&cursor, MouseCursorMonitor::SHAPE_AND_POSITION);
    capturer->Capture(DesktopRegion());
    monitor->Capture();
    if (frames.last == nullptr || cursor.positions != 1) _exit(11);
    // The parent ends the server meanwhile.
    kill(getpid(), SIGSTOP);
    for (int i = 0; i < 3; ++i) {
      capturer->Capture(DesktopRegion());
      monitor->Capture();
    }
    if (frames.last != nullptr || cursor.positions != 1 || frames.calls != 4) _exit(13);
    monitor.reset();
    capturer.reset();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, WUNTRACED));
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  doomed.reset();
  kill(child, SIGCONT);
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
}  // namespace webrtc
