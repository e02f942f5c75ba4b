// Screen capture with the mouse cursor optionally blended into the picture.
//
// KzpcDesktopCapturer composes a screen capturer and a cursor monitor: each
// Capture() lets the monitor report first (when blending), then captures the
// screen and hands the frame on; a blended frame draws the cursor into the
// capturer's pixels and puts the original pixels back when it is deleted.
// A blended frame's updated region also holds the cursor's previous and new
// place whenever the cursor moved, changed shape, appeared or went.
// Created, used and destroyed on the desktop capture thread.
#ifndef KZPC_VIRTUAL_CAMERA_KZPC_DESKTOP_CAPTURER_H_
#define KZPC_VIRTUAL_CAMERA_KZPC_DESKTOP_CAPTURER_H_

#include <memory>

#include "webrtc/modules/desktop_capture/desktop_capturer.h"
#include "webrtc/modules/desktop_capture/mouse_cursor_monitor.h"

namespace webrtc {

class KzpcDesktopCapturer : public DesktopCapturer,
                            public DesktopCapturer::Callback,
                            public MouseCursorMonitor::Callback {
 public:
  // The screen capturer and a full-desktop cursor monitor of the display
  // `options` name (its clock times the captures).
  explicit KzpcDesktopCapturer(bool blend,
                               const DesktopCaptureOptions& options = DesktopCaptureOptions::CreateDefault());
  // Takes both; either may be null (nothing is captured / no cursor).
  KzpcDesktopCapturer(DesktopCapturer* capturer, MouseCursorMonitor* monitor, bool blend);
  ~KzpcDesktopCapturer() override;

  void Start(DesktopCapturer::Callback* callback) override;
  void Capture(const DesktopRegion& region) override;

  SharedMemory* CreateSharedMemory(size_t size) override;
  void OnCaptureCompleted(DesktopFrame* frame) override;
  void OnMouseCursor(MouseCursor* cursor) override;
  void OnMouseCursorPosition(MouseCursorMonitor::CursorState state, const DesktopVector& position) override;

 private:
  std::unique_ptr<DesktopCapturer> desktop_capturer;
  std::unique_ptr<MouseCursorMonitor> mouse_monitor;
  DesktopCapturer::Callback* callback = nullptr;
  std::unique_ptr<MouseCursor> cursor;
  MouseCursorMonitor::CursorState cursor_state = MouseCursorMonitor::INSIDE;
  DesktopVector cursor_position;
  // Where the last frame had the cursor drawn (empty: nowhere), and whether
  // the shape changed since.
  DesktopRect blended_rect;
  bool cursor_shape_changed = false;
  bool blend_cursor;
};

}  // namespace webrtc

#endif  // KZPC_VIRTUAL_CAMERA_KZPC_DESKTOP_CAPTURER_H_
