// The cursor channel's packets from a fake monitor's reports, one capture at
// a time: a packet for a new shape, a move, or a new size of the captured
// area (the pointer at rest), and none while nothing changed.
#include "kzpc/virtual_camera/cursor_channel.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using webrtc::DesktopRect;
using webrtc::DesktopVector;

// Reports a shape at Init() and whenever one is set, and the position at
// every Capture(); the screen rectangle is the test's.
class FakeMonitor : public webrtc::MouseCursorMonitor {
 public:
  void Init(Callback* callback, Mode) override {
    callback_ = callback;
    SetShape(4, 4, 0x20);
  }
  void Capture() override {
    if (shape_ != nullptr) callback_->OnMouseCursor(shape_);
    shape_ = nullptr;
    callback_->OnMouseCursorPosition(INSIDE, position);
  }
  DesktopRect GetScreenRect() override { return screen; }
  // A width x height picture, every byte `fill`, taken at the next capture.
  void SetShape(int width, int height, uint8_t fill) {
    auto* image = new webrtc::BasicDesktopFrame(webrtc::DesktopSize(width, height));
    memset(image->data(), fill, static_cast<size_t>(image->stride()) * height);
    delete shape_;
    shape_ = new webrtc::MouseCursor(image, DesktopVector(0, 0));
  }
  ~FakeMonitor() override { delete shape_; }

  DesktopRect screen = DesktopRect::MakeWH(1280, 720);
  DesktopVector position{1270, 710};

 private:
  Callback* callback_ = nullptr;
  webrtc::MouseCursor* shape_ = nullptr;
};

TEST(CursorChannelTest, APacketGoesOutForAShapeAMoveOrANewAreaSizeAndOnlyThen) {
  struct Step {
    const char* what;
    std::function<void(FakeMonitor&)> change;
    bool packet;
    CursorPacketHeader sent;  // what the packet's header holds
    uint8_t picture_fill;     // the picture's bytes, when new_shape is 1
  };
  const Step steps[] = {
      {"first capture: the shape and where it is", [](FakeMonitor&) {}, true, {1, 1270, 710, 4, 4, 1280, 720}, 0x20},
      {"nothing changed", [](FakeMonitor&) {}, false, {}, 0},
      {"a larger screen, the pointer at rest",
       [](FakeMonitor& m) { m.screen = DesktopRect::MakeWH(1920, 1080); },
       true,
       {0, 1270, 710, 4, 4, 1920, 1080},
       0},
      {"nothing changed since", [](FakeMonitor&) {}, false, {}, 0},
      {"a second monitor widens the area",
       [](FakeMonitor& m) { m.screen = DesktopRect::MakeWH(3200, 1080); },
       true,
       {0, 1270, 710, 4, 4, 3200, 1080},
       0},
      {"only the height changes",
       [](FakeMonitor& m) { m.screen = DesktopRect::MakeWH(3200, 1200); },
       true,
       {0, 1270, 710, 4, 4, 3200, 1200},
       0},
      {"a move", [](FakeMonitor& m) { m.position = DesktopVector(1271, 710); }, true, {0, 1271, 710, 4, 4, 3200, 1200},
       0},
      {"a new shape at rest", [](FakeMonitor& m) { m.SetShape(2, 3, 0x40); }, true, {1, 1271, 710, 2, 3, 3200, 1200},
       0x40},
      {"a shape too big is refused", [](FakeMonitor& m) { m.SetShape(64, 64, 0x60); }, false, {}, 0},
      {"a move keeps the previous shape",
       [](FakeMonitor& m) { m.position = DesktopVector(5, 6); },
       true,
       {0, 5, 6, 2, 3, 3200, 1200},
       0},
  };

  std::vector<std::vector<uint8_t>> packets;
  CursorChannel channel([&packets](const std::vector<uint8_t>& packet) { packets.push_back(packet); });
  FakeMonitor monitor;
  channel.set_monitor(&monitor);
  monitor.Init(&channel, webrtc::MouseCursorMonitor::SHAPE_AND_POSITION);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    packets.clear();
    step.change(monitor);
    monitor.Capture();
    ASSERT_EQ(step.packet ? 1u : 0u, packets.size());
    if (!step.packet) continue;
    CursorPacketHeader h;
    ASSERT_TRUE(ParseCursorPacketHeader(packets[0].data(), packets[0].size(), &h));
    const int32_t got[] = {h.new_shape, h.x, h.y, h.cursor_width, h.cursor_height, h.screen_width, h.screen_height};
    const CursorPacketHeader& e = step.sent;
    const int32_t want[] = {e.new_shape, e.x, e.y, e.cursor_width, e.cursor_height, e.screen_width, e.screen_height};
    EXPECT_EQ(std::vector<int32_t>(want, want + 7), std::vector<int32_t>(got, got + 7));
    if (h.new_shape == 0) {
      EXPECT_EQ(kCursorPacketHeaderSize, packets[0].size());
      continue;
    }
    std::vector<uint8_t> picture(static_cast<size_t>(h.cursor_width) * h.cursor_height * 4);
    uLongf length = picture.size();
    ASSERT_EQ(Z_OK, uncompress(picture.data(), &length, packets[0].data() + kCursorPacketHeaderSize,
                               packets[0].size() - kCursorPacketHeaderSize));
    EXPECT_EQ(picture.size(), length);
    EXPECT_EQ(std::vector<uint8_t>(picture.size(), step.picture_fill), picture);
  }
}

}  // namespace
