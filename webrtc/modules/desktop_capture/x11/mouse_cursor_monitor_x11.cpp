// Cursor monitor over X11: the shape from XFixes (re-read when the server
// reports a new cursor), the position from XQueryPointer. Has its own display
// connection, so it may run on a thread of its own. Positions and the screen
// rectangle speak of the area the screen capture reads (the desktop
// configuration's, see desktop_configuration.h), so that they match the
// video: a position is relative to the area's top-left corner. A poll with an
// unchanged shape costs one round trip to the server (the pointer query): the
// area is computed once and again only when the screen changes (the root's
// configure events, RandR's screen changes), as the capturer does.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <unistd.h>

#include <atomic>
#include <memory>

#include "common/logging/message_logger.h"
#include "webrtc/modules/desktop_capture/desktop_configuration.h"
#include "webrtc/modules/desktop_capture/mouse_cursor_monitor.h"
#include "webrtc/modules/desktop_capture/x11/x_connection_loss.h"
#include "webrtc/modules/desktop_capture/x11/x_error_trap.h"

namespace webrtc {
namespace {

class MouseCursorMonitorX11 : public MouseCursorMonitor {
 public:
  explicit MouseCursorMonitorX11(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    WatchConnectionLoss(display_, &lost_);
  }
  ~MouseCursorMonitorX11() override {
    // A lost connection is not closed through Xlib, whose state after the
    // loss may hold a close from another thread for good: its descriptor is.
    // Watched until closed: the server may be found gone by the close itself.
    if (lost_.load()) {
      close(ConnectionNumber(display_));
    } else {
      XCloseDisplay(display_);
    }
    ForgetConnectionLoss(display_);
  }

  void Init(Callback* callback, Mode mode) override {
    callback_ = callback;
    mode_ = mode;
    int error_base = 0;
    area_ = ReadArea();
    // A new screen size reaches the root as a configure event, a new
    // monitor layout as RandR's screen change.
    XSelectInput(display_, root_, StructureNotifyMask);
    has_randr_ = XRRQueryExtension(display_, &randr_event_base_, &error_base);
    if (has_randr_) XRRSelectInput(display_, root_, RRScreenChangeNotifyMask);
    has_xfixes_ = XFixesQueryExtension(display_, &xfixes_event_base_, &error_base);
    if (has_xfixes_) {
      XFixesSelectCursorInput(display_, root_, XFixesDisplayCursorNotifyMask);
      CaptureCursor();
    } else {
      VKX_LOGGER("kzpc_rte").error("cursor monitor: the X server has no XFixes extension");
    }
  }

  DesktopRect GetScreenRect() override {
    // Not initialised: nothing followed yet.
    const DesktopRect area = callback_ == nullptr ? ReadArea() : area_;
    return DesktopRect::MakeSize(area.size());
  }

  void Capture() override {
    if (callback_ == nullptr || lost_.load()) return;
    bool changed = false;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ConfigureNotify && event.xconfigure.window == root_) {
        changed = true;
      } else if (has_randr_ && event.type == randr_event_base_ + RRScreenChangeNotify) {
        XRRUpdateConfiguration(&event);
        changed = true;
      } else if (has_xfixes_ && event.type == xfixes_event_base_ + XFixesCursorNotify) {
        auto* notify = reinterpret_cast<XFixesCursorNotifyEvent*>(&event);
        if (notify->subtype == XFixesDisplayCursorNotify && notify->cursor_serial != serial_) CaptureCursor();
      }
    }
    if (changed) area_ = ReadArea();
    if (mode_ != SHAPE_AND_POSITION || lost_.load()) return;
    Window root_window, child;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    Bool same_screen;
    {
      XErrorTrap trap(display_);
      same_screen =
          XQueryPointer(display_, root_, &root_window, &child, &root_x, &root_y, &win_x, &win_y, &mask);
      // The query waited for its reply, so its error (if any) is in.
      if (trap.GetLastErrorAndDisable(false) != 0) same_screen = False;
    }
    if (lost_.load()) return;
    const DesktopVector position(root_x - area_.left(), root_y - area_.top());
    const bool inside = same_screen && root_x >= area_.left() && root_y >= area_.top() && root_x < area_.right() &&
                        root_y < area_.bottom();
    callback_->OnMouseCursorPosition(inside ? INSIDE : OUTSIDE, position);
  }

 private:
  // The area the screen capture reads now; empty when the root window cannot
  // be read.
  DesktopRect ReadArea() {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, root_, &attributes)) return DesktopRect();
    const MacDesktopConfiguration config =
        MacDesktopConfiguration::GetCurrent(display_, MacDesktopConfiguration::TopLeftOrigin);
    return config.CapturedArea(attributes.width, attributes.height);
  }

  void CaptureCursor() {
    XFixesCursorImage* image = nullptr;
    {
      XErrorTrap trap(display_);
      image = XFixesGetCursorImage(display_);
      if (trap.GetLastErrorAndDisable() != 0 && image != nullptr) {
        XFree(image);
        image = nullptr;
      }
    }
    if (image == nullptr) return;
    serial_ = image->cursor_serial;
    DesktopFrame* picture = new BasicDesktopFrame(DesktopSize(image->width, image->height));
    // XFixes gives one premultiplied ARGB value per unsigned long; store them
    // as B, G, R, A bytes.
    uint8_t* out = picture->data();
    const size_t count = static_cast<size_t>(image->width) * image->height;
    for (size_t i = 0; i < count; ++i) {
      uint32_t argb = static_cast<uint32_t>(image->pixels[i]);
      out[0] = static_cast<uint8_t>(argb);
      out[1] = static_cast<uint8_t>(argb >> 8);
      out[2] = static_cast<uint8_t>(argb >> 16);
      out[3] = static_cast<uint8_t>(argb >> 24);
      out += DesktopFrame::kBytesPerPixel;
    }
    DesktopVector hotspot(std::min<int>(image->xhot, image->width - 1), std::min<int>(image->yhot, image->height - 1));
    XFree(image);
    callback_->OnMouseCursor(new MouseCursor(picture, hotspot));
  }

  Display* display_;
  // Set when the X server went away: nothing is reported any more.
  std::atomic<bool> lost_{false};
  Window root_;
  Callback* callback_ = nullptr;
  Mode mode_ = SHAPE_AND_POSITION;
  bool has_xfixes_ = false;
  int xfixes_event_base_ = 0;
  bool has_randr_ = false;
  int randr_event_base_ = 0;
  unsigned long serial_ = 0;
  DesktopRect area_;  // followed through the screen's change events
};

}  // namespace

MouseCursorMonitor* MouseCursorMonitor::CreateForScreen(const DesktopCaptureOptions& options, int) {
  Display* display = XOpenDisplay(options.display_name().empty() ? nullptr : options.display_name().c_str());
  if (display == nullptr) {
    VKX_LOGGER("kzpc_rte").error("cursor monitor: cannot open the X display");
    return nullptr;
  }
  return new MouseCursorMonitorX11(display);
}

}  // namespace webrtc
