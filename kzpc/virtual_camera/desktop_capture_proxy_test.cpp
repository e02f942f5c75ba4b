// The desktop video path for real: a private Xvfb screen, the engine, RTP to
// boxes on loopback addresses of this test, the cursor channel. The CPU rule
// reads a fixed, idle load, and every case waits for the packets it needs
// with a deadline.
#include "kzpc/virtual_camera/desktop_capture_proxy.h"

// gtest must come before Xlib, whose None macro clashes with it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kzpc/virtual_camera/cursor_packet.h"
#include "testing/cpu_load/fixed_cpu_load.h"
#include "testing/loopback/loopback_net.h"
#include "testing/loopback/port_block.h"
#include "testing/loopback/udp_receiver.h"
#include "testing/temp_dir/temp_dir.h"
#include "testing/watchdog/finish_within.h"
#include "testing/xvfb/xvfb_process.h"
#include "webrtc/system_wrappers/trace.h"

namespace {

// The proxy binds the box port + 8 and + 9 on the wildcard address.
constexpr int kLocalPortOffset = 8;

// The boxes' cursor port is fixed, and it lies in the ephemeral range: any
// socket on this machine may hold it on the wildcard address for a while,
// and a box address of ours cannot bind it then. The receiver tries for a
// while; a case that still cannot have it is skipped, not failed.
constexpr int kCursorPort = 37519;
constexpr int kCursorBindRetryMs = 5000;
constexpr char kCursorPortTaken[] = "UDP port 37519 (the boxes' cursor port) is held on this machine";

// Until what must come has come: only a fault waits this long, however busy
// the machine (a sanitizer build on a loaded machine takes seconds to
// capture, encode and send its first picture).
constexpr int kMustArriveMs = 60000;

using Receiver = testing_loopback::UdpReceiver;

// Whether a position packet (no picture) with (x, y) arrived.
bool HasPosition(const Receiver& cursor, int x, int y) {
  for (const Receiver::Datagram& d : cursor.packets) {
    CursorPacketHeader h;
    if (ParseCursorPacketHeader(d.bytes.data(), d.bytes.size(), &h) && h.new_shape == 0 && h.x == x && h.y == y) {
      return true;
    }
  }
  return false;
}

// The one packet that arrived, a position without a picture.
CursorPacketHeader OnlyPositionPacket(const Receiver& cursor) {
  CursorPacketHeader h;
  EXPECT_EQ(1u, cursor.packets.size());
  if (cursor.packets.empty()) return h;
  EXPECT_TRUE(ParseCursorPacketHeader(cursor.packets[0].bytes.data(), cursor.packets[0].bytes.size(), &h));
  EXPECT_EQ(kCursorPacketHeaderSize, cursor.packets[0].bytes.size());
  EXPECT_EQ(0, h.new_shape);
  return h;
}

class DesktopCaptureProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_.reset(new XvfbProcess("1280x720x24"));
    ASSERT_TRUE(xvfb_->ok());
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    // Box addresses of this case alone: the cursor port is fixed.
    ASSERT_TRUE(net_.ok());
    base_ = net_.prefix();
    ASSERT_TRUE(ports_.ok());
    port_ = ports_.base();
  }
  void TearDown() override { unsetenv("DISPLAY"); }

  // First: the engine's threads start inside its namespace.
  testing_cpu::FixedCpuLoad idle_;
  std::unique_ptr<XvfbProcess> xvfb_;
  testing_loopback::LoopbackNet net_;
  std::string base_;
  testing_loopback::PortBlock ports_;
  int port_ = 0;  // the boxes' RTP port, of this case alone
};

TEST_F(DesktopCaptureProxyTest, StreamsToTwoBoxesWithTheCursorChannel) {
  std::string ips[2] = {base_ + "1", base_ + "2"};
  Receiver rtp1(ips[0], port_), rtp2(ips[1], port_);
  ASSERT_TRUE(rtp1.bound() && rtp2.bound());
  Receiver cursor1(ips[0], kCursorPort, 0, kCursorBindRetryMs), cursor2(ips[1], kCursorPort, 0, kCursorBindRetryMs);
  if (!cursor1.bound() || !cursor2.bound()) GTEST_SKIP() << kCursorPortTaken;

  DesktopCaptureProxy proxy;
  ASSERT_EQ(0, proxy.startDesktopCapture(ips, 2, port_, 1, "1.0.9.20160101"));
  EXPECT_TRUE(proxy.cursor_channel_enabled());
  EXPECT_EQ(0, proxy.startDesktopCapture(ips, 2, port_, 1, "1.0.9.20160101"));  // already running

  Display* display = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(nullptr, display);
  // Video to both boxes and the cursor's first packet, then a move.
  ASSERT_TRUE(rtp1.WaitFor(6, kMustArriveMs));
  ASSERT_TRUE(rtp2.WaitFor(6, kMustArriveMs));
  ASSERT_TRUE(cursor1.WaitFor(1, kMustArriveMs));
  XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, 100, 200);
  XSync(display, False);
  EXPECT_TRUE(cursor1.WaitUntil([&] { return HasPosition(cursor1, 100, 200); }, kMustArriveMs));
  EXPECT_EQ(0, proxy.stopDesktopCapture());
  XCloseDisplay(display);
  // What was sent before the stop returned is already queued at the boxes.
  rtp1.Drain(50);
  rtp2.Drain(50);
  cursor1.Drain(100);
  cursor2.Drain(100);

  // Video: RTP version 2 from our SSRC, the same packets to both boxes.
  ASSERT_GT(rtp1.packets.size(), 5u);
  EXPECT_EQ(2, rtp1.packets[0].bytes[0] >> 6);
  EXPECT_EQ(0x5A, rtp1.packets[0].bytes[8]);
  size_t common = std::min(rtp1.packets.size(), rtp2.packets.size());
  ASSERT_GT(common, 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(rtp1.packets[i].bytes, rtp2.packets[i].bytes) << i;

  // Cursor: the first packet carries the shape, one later packet the new position.
  ASSERT_FALSE(cursor1.packets.empty());
  CursorPacketHeader first;
  const std::vector<uint8_t>& shape = cursor1.packets[0].bytes;
  ASSERT_TRUE(ParseCursorPacketHeader(shape.data(), shape.size(), &first));
  EXPECT_EQ(1, first.new_shape);
  EXPECT_EQ(1280, first.screen_width);
  EXPECT_EQ(720, first.screen_height);
  std::vector<uint8_t> picture(static_cast<size_t>(first.cursor_width) * first.cursor_height * 4);
  uLongf out = picture.size();
  ASSERT_EQ(Z_OK, uncompress(picture.data(), &out, shape.data() + 28, shape.size() - 28));
  EXPECT_EQ(picture.size(), out);
  bool moved = false;
  for (const Receiver::Datagram& d : cursor1.packets) {
    CursorPacketHeader h;
    ASSERT_TRUE(ParseCursorPacketHeader(d.bytes.data(), d.bytes.size(), &h));
    if (h.new_shape == 0) {
      EXPECT_EQ(28u, d.bytes.size());
      moved = moved || (h.x == 100 && h.y == 200);
    }
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(cursor1.packets.size(), cursor2.packets.size());

  // After the stop: no more traffic, and the local ports are free again.
  rtp1.packets.clear();
  rtp1.Drain(200);
  EXPECT_TRUE(rtp1.packets.empty());
  EXPECT_TRUE(testing_loopback::UdpPortFreeOnAnyAddress(port_ + kLocalPortOffset));
  EXPECT_TRUE(testing_loopback::UdpPortFreeOnAnyAddress(port_ + kLocalPortOffset + 1));
  EXPECT_EQ(0, proxy.stopDesktopCapture());  // idle stop
}

// Once the first shape and position have gone out, a resting pointer sends
// nothing; the next move sends one position packet without a picture.
TEST_F(DesktopCaptureProxyTest, RestingPointerSendsNothing) {
  std::string ips[1] = {base_ + "6"};
  Receiver cursor(ips[0], kCursorPort, 0, kCursorBindRetryMs);
  if (!cursor.bound()) GTEST_SKIP() << kCursorPortTaken;
  Display* display = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(nullptr, display);
  XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, 300, 400);
  XSync(display, False);

  DesktopCaptureProxy proxy;
  ASSERT_EQ(0, proxy.startDesktopCapture(ips, 1, port_, 1, "1.0.9.20160101"));
  ASSERT_TRUE(cursor.WaitFor(1, kMustArriveMs));
  cursor.Drain(100);
  ASSERT_EQ(1u, cursor.packets.size());  // the shape, with the position
  CursorPacketHeader first;
  ASSERT_TRUE(ParseCursorPacketHeader(cursor.packets[0].bytes.data(), cursor.packets[0].bytes.size(), &first));
  EXPECT_EQ(1, first.new_shape);
  EXPECT_EQ(300, first.x);
  EXPECT_EQ(400, first.y);

  cursor.packets.clear();
  cursor.Drain(1000);  // about 50 cursor captures
  EXPECT_TRUE(cursor.packets.empty());

  XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, 301, 400);
  XSync(display, False);
  cursor.WaitFor(1, kMustArriveMs);
  EXPECT_EQ(0, proxy.stopDesktopCapture());
  XCloseDisplay(display);
  EXPECT_EQ(301, OnlyPositionPacket(cursor).x);
}

// A monitor smaller than the screen (a frame buffer beyond it, as a second
// monitor makes it too): the video shows the monitor, and the cursor packets
// give its size and positions from its top-left corner.
TEST_F(DesktopCaptureProxyTest, CursorPacketsDescribeTheCapturedMonitor) {
  std::string ips[1] = {base_ + "7"};
  Receiver cursor(ips[0], kCursorPort, 0, kCursorBindRetryMs);
  if (!cursor.bound()) GTEST_SKIP() << kCursorPortTaken;
  Display* display = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(nullptr, display);
  const Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  ASSERT_NE(nullptr, resources);
  ASSERT_GE(resources->noutput, 1);
  // On the screen's output: it takes the place of the output's own monitor.
  XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 1);
  monitor->name = XInternAtom(display, "SMALLER", False);
  monitor->primary = True;
  monitor->x = 320;
  monitor->y = 180;
  monitor->width = 640;
  monitor->height = 360;
  monitor->mwidth = 160;
  monitor->mheight = 90;
  monitor->outputs[0] = resources->outputs[0];
  XRRSetMonitor(display, root, monitor);
  XRRFreeMonitors(monitor);
  XRRFreeScreenResources(resources);
  XWarpPointer(display, 0, root, 0, 0, 0, 0, 330, 190);
  XSync(display, False);

  DesktopCaptureProxy proxy;
  ASSERT_EQ(0, proxy.startDesktopCapture(ips, 1, port_, 1, "1.0.9.20160101"));
  ASSERT_TRUE(cursor.WaitFor(1, kMustArriveMs));
  XWarpPointer(display, 0, root, 0, 0, 0, 0, 959, 539);
  XSync(display, False);
  EXPECT_TRUE(cursor.WaitUntil([&] { return HasPosition(cursor, 639, 359); }, kMustArriveMs));
  EXPECT_EQ(0, proxy.stopDesktopCapture());
  XCloseDisplay(display);
  ASSERT_FALSE(cursor.packets.empty());
  CursorPacketHeader first;
  ASSERT_TRUE(ParseCursorPacketHeader(cursor.packets[0].bytes.data(), cursor.packets[0].bytes.size(), &first));
  EXPECT_EQ(10, first.x);
  EXPECT_EQ(10, first.y);
  for (const Receiver::Datagram& d : cursor.packets) {
    CursorPacketHeader h;
    ASSERT_TRUE(ParseCursorPacketHeader(d.bytes.data(), d.bytes.size(), &h));
    EXPECT_EQ(640, h.screen_width);
    EXPECT_EQ(360, h.screen_height);
  }
}

// The screen made smaller (its monitor switched off first, as a mode change
// does) under a pointer at rest: the boxes get the new size at once, though
// the pointer did not move.
TEST_F(DesktopCaptureProxyTest, ANewScreenSizeGoesOutWithThePointerAtRest) {
  std::string ips[1] = {base_ + "8"};
  Receiver cursor(ips[0], kCursorPort, 0, kCursorBindRetryMs);
  if (!cursor.bound()) GTEST_SKIP() << kCursorPortTaken;
  Display* display = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(nullptr, display);
  const Window root = DefaultRootWindow(display);
  XWarpPointer(display, 0, root, 0, 0, 0, 0, 300, 400);
  XSync(display, False);

  DesktopCaptureProxy proxy;
  ASSERT_EQ(0, proxy.startDesktopCapture(ips, 1, port_, 1, "1.0.9.20160101"));
  ASSERT_TRUE(cursor.WaitFor(1, kMustArriveMs));
  cursor.Drain(100);
  ASSERT_EQ(1u, cursor.packets.size());  // the shape, with the position and size
  CursorPacketHeader first;
  ASSERT_TRUE(ParseCursorPacketHeader(cursor.packets[0].bytes.data(), cursor.packets[0].bytes.size(), &first));
  EXPECT_EQ(1280, first.screen_width);
  cursor.packets.clear();

  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  ASSERT_NE(nullptr, resources);
  ASSERT_GE(resources->ncrtc, 1);
  ASSERT_EQ(0, XRRSetCrtcConfig(display, resources, resources->crtcs[0], CurrentTime, 0, 0, 0, RR_Rotate_0,
                                nullptr, 0));
  XRRFreeScreenResources(resources);
  XRRSetScreenSize(display, root, 1024, 576, 270, 152);
  XSync(display, False);
  ASSERT_TRUE(cursor.WaitFor(1, kMustArriveMs));
  cursor.Drain(200);  // about 10 cursor captures more
  EXPECT_EQ(0, proxy.stopDesktopCapture());
  XCloseDisplay(display);
  const CursorPacketHeader resized = OnlyPositionPacket(cursor);
  EXPECT_EQ(300, resized.x);
  EXPECT_EQ(400, resized.y);
  EXPECT_EQ(1024, resized.screen_width);
  EXPECT_EQ(576, resized.screen_height);
}

// Newer boxes get a cursor packet at the cursor thread's first pass; older
// ones get none while the video (with the cursor drawn in) flows to them.
TEST_F(DesktopCaptureProxyTest, OlderBoxesGetTheCursorInThePicture) {
  struct Case {
    const char* version;
    bool channel;
  } cases[] = {{"1.0.8.20150311", false}, {"1.0.10.1", false}, {"", false}, {"1.0.9.20160101", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::string ips[1] = {base_ + "3"};
    Receiver rtp(ips[0], port_);
    ASSERT_TRUE(rtp.bound());
    Receiver cursor(ips[0], kCursorPort, 0, kCursorBindRetryMs);
    if (!cursor.bound()) GTEST_SKIP() << kCursorPortTaken;
    DesktopCaptureProxy proxy;
    ASSERT_EQ(0, proxy.startDesktopCapture(ips, 1, port_, 1, c.version));
    EXPECT_EQ(c.channel, proxy.cursor_channel_enabled());
    if (c.channel) {
      EXPECT_TRUE(cursor.WaitFor(1, kMustArriveMs));
      EXPECT_EQ(0, proxy.stopDesktopCapture());
    } else {
      EXPECT_TRUE(rtp.WaitFor(1, kMustArriveMs));
      EXPECT_EQ(0, proxy.stopDesktopCapture());
      cursor.Drain(10);  // what was sent before the stop returned is queued already
      EXPECT_TRUE(cursor.packets.empty());
    }
  }
}

TEST_F(DesktopCaptureProxyTest, RefusesBadBoxCountsAndForeignRtcp) {
  std::string ips[2] = {base_ + "4", base_ + "5"};
  DesktopCaptureProxy proxy;
  EXPECT_EQ(-1, proxy.startDesktopCapture(ips, 0, port_, 0, "1.0.9"));
  EXPECT_EQ(-1, proxy.startDesktopCapture(ips, 3, port_, 0, "1.0.9"));
  ASSERT_EQ(0, proxy.startDesktopCapture(ips, 1, port_, 0, "1.0.8"));
  const char junk[8] = {};
  proxy.on_rtcp_packet(junk, sizeof(junk), "127.0.0.99", port_ + 1);
  EXPECT_EQ(1, proxy.dropped_rtcp());
  EXPECT_EQ(0, proxy.stopDesktopCapture());
}

// The marker turns the FORPARSE lines on only as a regular file of its own
// name, and is never waited for: a FIFO there held the start (with the
// proxy's lock) until a writer came, so the session thread and every stop
// waited for ever; a link to a file counted as the marker.
TEST_F(DesktopCaptureProxyTest, MarkerCountsOnlyAsARegularFileAndIsNeverWaitedFor) {
  testing_temp::TempDir shared("kzp_marker_");
  ASSERT_TRUE(shared.ok());
  setenv("BEAMORA_SHARED_DIR", shared.path().c_str(), 1);
  const std::string marker = shared.Join("qz_config");
  const std::string other = shared.Join("other");
  ASSERT_EQ(0, close(open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)));
  struct Case {
    const char* name;
    std::function<int()> make;
    uint32_t filter;
  } cases[] = {
      {"regular file", [&] { return close(open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)); }, 0x4004},
      {"absent", [] { return 0; }, 4},
      {"fifo", [&] { return mkfifo(marker.c_str(), 0600); }, 4},
      {"link to a file", [&] { return symlink(other.c_str(), marker.c_str()); }, 4},
      {"folder", [&] { return mkdir(marker.c_str(), 0700); }, 4},
  };
  std::string ips[1] = {base_ + "7"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, c.make());
    DesktopCaptureProxy proxy;
    int started = -1;
    testing_watchdog::FinishWithin(std::chrono::seconds(60), "the capture start",
                                   [&] { started = proxy.startDesktopCapture(ips, 1, port_, 1, "1.0.8"); });
    EXPECT_EQ(0, started);
    EXPECT_EQ(c.filter, webrtc::Trace::level_filter());
    EXPECT_EQ(0, proxy.stopDesktopCapture());
    if (unlink(marker.c_str()) != 0) rmdir(marker.c_str());
  }
  webrtc::Trace::set_level_filter(0);
  unsetenv("BEAMORA_SHARED_DIR");
}

// A proxy destroyed while it streams stops first: none of its threads
// outlives what it uses, and the box hears nothing more.
TEST_F(DesktopCaptureProxyTest, DestroyedWhileStreamingStopsFirst) {
  std::string ips[1] = {base_ + "6"};
  Receiver rtp(ips[0], port_);
  ASSERT_TRUE(rtp.bound());
  {
    DesktopCaptureProxy proxy;
    ASSERT_EQ(0, proxy.startDesktopCapture(ips, 1, port_, 1, "1.0.9.20160101"));
    ASSERT_TRUE(rtp.WaitFor(1, kMustArriveMs));
  }
  rtp.Drain(50);  // what was sent before the destructor returned
  const size_t after = rtp.packets.size();
  rtp.Drain(300);
  EXPECT_EQ(after, rtp.packets.size());
}

}  // namespace
