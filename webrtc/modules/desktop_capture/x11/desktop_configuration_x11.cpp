// The display system's side of the desktop configuration on X11.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "webrtc/modules/desktop_capture/desktop_configuration.h"

namespace webrtc {

MacDesktopConfiguration MacDesktopConfiguration::GetCurrent(Display* display, Origin origin) {
  std::vector<MacDisplayConfiguration> system;
  if (display != nullptr) {
    const Window root = DefaultRootWindow(display);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    // The primary monitor first: it is the main display.
    for (int pass = 0; pass < 2 && monitors != nullptr; ++pass) {
      for (int i = 0; i < count; ++i) {
        if ((monitors[i].primary != 0) != (pass == 0)) continue;
        MacDisplayConfiguration d;
        d.id = static_cast<uint32_t>(i);
        d.bounds = DesktopRect::MakeXYWH(monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height);
        d.pixel_bounds = d.bounds;  // X reports pixels: one point is one pixel
        system.push_back(d);
      }
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    if (system.empty()) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, root, &attributes) != 0) {
        MacDisplayConfiguration d;
        d.bounds = d.pixel_bounds = DesktopRect::MakeWH(attributes.width, attributes.height);
        system.push_back(d);
      }
    }
  }
  return FromDisplays(std::move(system), origin, AppScreenInfo::Current());
}

}  // namespace webrtc
