// Cursor monitor over X11: the shape from XFixes (re-read when the server
// reports a new cursor), the position from XQueryPointer. Has its own display
// connection, so it may run on a thread of its own. A poll with an unchanged
// shape costs one round trip to the server (the pointer query): the root
// window's size is read once and then followed through its configure events.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <memory>

#include "common/logging/message_logger.h"
#include "webrtc/modules/desktop_capture/mouse_cursor_monitor.h"
#include "webrtc/modules/desktop_capture/x11/x_error_trap.h"

namespace webrtc {
namespace {

class MouseCursorMonitorX11 : public MouseCursorMonitor {
 public:
  explicit MouseCursorMonitorX11(Display* display) : display_(display), root_(DefaultRootWindow(display)) {}
  ~MouseCursorMonitorX11() override { XCloseDisplay(display_); }

  void Init(Callback* callback, Mode mode) override {
    callback_ = callback;
    mode_ = mode;
    int error_base = 0;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, root_, &attributes)) {
      root_width_ = attributes.width;
      root_height_ = attributes.height;
    }
    // A new screen size reaches the root as a configure event.
    XSelectInput(display_, root_, StructureNotifyMask);
    has_xfixes_ = XFixesQueryExtension(display_, &xfixes_event_base_, &error_base);
    if (has_xfixes_) {
      XFixesSelectCursorInput(display_, root_, XFixesDisplayCursorNotifyMask);
      CaptureCursor();
    } else {
      VKX_LOGGER("kzpc_rte").error("cursor monitor: the X server has no XFixes extension");
    }
  }

  DesktopRect GetScreenRect() override {
    if (callback_ == nullptr) {  // not initialised: nothing cached yet
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, root_, &attributes)) return DesktopRect();
      return DesktopRect::MakeWH(attributes.width, attributes.height);
    }
    return DesktopRect::MakeWH(root_width_, root_height_);
  }

  void Capture() override {
    if (callback_ == nullptr) return;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ConfigureNotify && event.xconfigure.window == root_) {
        root_width_ = event.xconfigure.width;
        root_height_ = event.xconfigure.height;
      } else if (has_xfixes_ && event.type == xfixes_event_base_ + XFixesCursorNotify) {
        auto* notify = reinterpret_cast<XFixesCursorNotifyEvent*>(&event);
        if (notify->subtype == XFixesDisplayCursorNotify && notify->cursor_serial != serial_) CaptureCursor();
      }
    }
    if (mode_ != SHAPE_AND_POSITION) return;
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
    bool inside = same_screen && root_x >= 0 && root_y >= 0 && root_x < root_width_ && root_y < root_height_;
    callback_->OnMouseCursorPosition(inside ? INSIDE : OUTSIDE, DesktopVector(root_x, root_y));
  }

 private:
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
  Window root_;
  Callback* callback_ = nullptr;
  Mode mode_ = SHAPE_AND_POSITION;
  bool has_xfixes_ = false;
  int xfixes_event_base_ = 0;
  unsigned long serial_ = 0;
  int root_width_ = 0;  // followed through the root's configure events
  int root_height_ = 0;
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
