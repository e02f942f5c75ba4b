// Screen and cursor capture against a private Xvfb screen.
// gtest must come before Xlib, whose None macro clashes with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/cursorfont.h>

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
    if (frame) updated = frame->updated_region().bounds();
    last.reset(frame ? BasicDesktopFrame::CopyOf(*frame) : nullptr);
    delete frame;
  }
  int calls = 0;
  DesktopRect updated;
  std::unique_ptr<DesktopFrame> last;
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
