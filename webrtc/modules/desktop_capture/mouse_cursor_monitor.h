// Watches the mouse cursor: its shape and its position on the desktop.
//
// Created, initialised and asked to Capture() on one thread; each Capture()
// reports through the callback before it returns: a new shape (only when it
// changed) and, in SHAPE_AND_POSITION mode, the position with whether the
// pointer is on the screen.
#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_MOUSE_CURSOR_MONITOR_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_MOUSE_CURSOR_MONITOR_H_

#include "webrtc/modules/desktop_capture/desktop_capture_options.h"
#include "webrtc/modules/desktop_capture/mouse_cursor.h"

namespace webrtc {

class MouseCursorMonitor {
 public:
  enum CursorState { INSIDE = 0, OUTSIDE = 1 };
  enum Mode { SHAPE_ONLY = 0, SHAPE_AND_POSITION = 1 };

  class Callback {
   public:
    // `cursor` now belongs to the callback.
    virtual void OnMouseCursor(MouseCursor* cursor) = 0;
    virtual void OnMouseCursorPosition(CursorState state, const DesktopVector& position) = 0;

   protected:
    virtual ~Callback() = default;
  };

  virtual ~MouseCursorMonitor() = default;

  // A monitor for the whole desktop (`screen` -1). Null when the display
  // cannot be reached.
  static MouseCursorMonitor* CreateForScreen(const DesktopCaptureOptions& options, int screen);

  // The main screen as the screen capture takes it, in pixels, left and top
  // 0; all zero without a screen. Positions are relative to its top-left
  // corner (a pointer outside it is OUTSIDE).
  virtual DesktopRect GetScreenRect() = 0;
  // `callback` must outlive the monitor.
  virtual void Init(Callback* callback, Mode mode) = 0;
  virtual void Capture() = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_MOUSE_CURSOR_MONITOR_H_
