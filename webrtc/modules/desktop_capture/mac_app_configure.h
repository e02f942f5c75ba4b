// Screen values the application may hand to the capture path.
//
// While get_screen_info_from_app is set, the capture path describes the main
// display by these values instead of asking the display system. Written by the
// session facade on the user interface's thread, read by the capture thread;
// each value is one atomic.
#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_MAC_APP_CONFIGURE_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_MAC_APP_CONFIGURE_H_

#include <atomic>

struct MacAppConfigure {
  static std::atomic<bool> get_screen_info_from_app;
  static std::atomic<int> screen_scale_factor;
  static std::atomic<int> screen_width;   // points
  static std::atomic<int> screen_height;  // points
};

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_MAC_APP_CONFIGURE_H_
