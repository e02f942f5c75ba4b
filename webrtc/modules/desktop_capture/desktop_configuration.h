// The desktop's geometry as the screen capturer reads it: every display's
// bounds in points, its pixel bounds and its scale, and the desktop's union.
// When the application has supplied screen values (MacAppConfigure with
// get_screen_info_from_app set), every display takes them in place of the
// display system's. Each computation logs what it found and what it decided
// (category "kzpc_rte", info level).
//
// The display system here is X11: the RandR monitors of the screen, or the
// root window as one display when RandR reports none; X coordinates already
// run from the top left. Pure values; any thread.
#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CONFIGURATION_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CONFIGURATION_H_

#include <cstdint>
#include <vector>

#include "webrtc/modules/desktop_capture/desktop_geometry.h"

typedef struct _XDisplay Display;

namespace webrtc {

struct MacDisplayConfiguration {
  uint32_t id = 0;
  DesktopRect bounds;        // points
  DesktopRect pixel_bounds;  // pixels
  float dip_to_pixel_scale = 1.0f;
};

// The application's screen values (a copy of MacAppConfigure).
struct AppScreenInfo {
  bool get_screen_info_from_app = false;
  float screen_scale_factor = 0.0f;
  int screen_width = 0;
  int screen_height = 0;

  static AppScreenInfo Current();  // reads MacAppConfigure
};

struct MacDesktopConfiguration {
  enum Origin { BottomLeftOrigin, TopLeftOrigin };

  DesktopRect bounds;
  DesktopRect pixel_bounds;
  float dip_to_pixel_scale = 1.0f;
  std::vector<MacDisplayConfiguration> displays;

  // The displays of `display` (an open X connection) with the application's
  // current values.
  static MacDesktopConfiguration GetCurrent(Display* display, Origin origin);
  // The rule itself: the system's displays (first is the main one) and the
  // application's values. The union covers the displays whose scale equals
  // the first one's; with BottomLeftOrigin the Y coordinates of later
  // displays are mirrored against the first display.
  static MacDesktopConfiguration FromDisplays(std::vector<MacDisplayConfiguration> system, Origin origin,
                                              const AppScreenInfo& app);

  // What the screen capture reads of a root window of `root_width` x
  // `root_height` pixels: the pixel bounds within it, or the whole root
  // window when they miss it. The cursor monitor speaks of the same area.
  DesktopRect CapturedArea(int root_width, int root_height) const;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CONFIGURATION_H_
