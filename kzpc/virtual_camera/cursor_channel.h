// The cursor channel's packets: what the monitor's reports turn into for the
// boxes. A packet goes out when the cursor's shape changed (with the picture,
// compressed), when it moved, or when the size of the captured area changed,
// so that the boxes' screen size follows the video's within one report even
// with the pointer at rest; otherwise nothing. The header and the last
// accepted picture are kept from report to report and across starts.
//
// The monitor's callbacks come only from inside its Capture(), on the cursor
// thread; set_monitor() only while no report can come (before that thread
// starts, after it has stopped). `send` gets each packet for every box and
// must stay callable while reports come.
#ifndef KZPC_VIRTUAL_CAMERA_CURSOR_CHANNEL_H_
#define KZPC_VIRTUAL_CAMERA_CURSOR_CHANNEL_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "kzpc/virtual_camera/cursor_packet.h"
#include "webrtc/modules/desktop_capture/mouse_cursor_monitor.h"

class CursorChannel : public webrtc::MouseCursorMonitor::Callback {
 public:
  explicit CursorChannel(std::function<void(const std::vector<uint8_t>& packet)> send);

  // The monitor whose GetScreenRect() gives the screen size of each position
  // report; null: none (0 x 0). It must outlive its use here.
  void set_monitor(webrtc::MouseCursorMonitor* monitor) { mouse_monitor = monitor; }

  void OnMouseCursor(webrtc::MouseCursor* cursor) override;
  void OnMouseCursorPosition(webrtc::MouseCursorMonitor::CursorState state,
                             const webrtc::DesktopVector& position) override;

 private:
  std::function<void(const std::vector<uint8_t>&)> send_;
  webrtc::MouseCursorMonitor* mouse_monitor = nullptr;
  uint8_t cursor_image[kCursorImageMaxBytes];
  uint8_t cursor_zlib[kCursorImageMaxBytes];
  int cursor_image_size = 0;
  CursorPacketHeader header;
};

#endif  // KZPC_VIRTUAL_CAMERA_CURSOR_CHANNEL_H_
