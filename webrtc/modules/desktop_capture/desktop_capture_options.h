// Options shared by the screen capturer and the cursor monitor.
#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CAPTURE_OPTIONS_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CAPTURE_OPTIONS_H_

#include <string>

namespace webrtc {

class DesktopCaptureOptions {
 public:
  // The display named by $DISPLAY, shared memory when the server offers it.
  static DesktopCaptureOptions CreateDefault() { return DesktopCaptureOptions(); }

  // X display name; empty means $DISPLAY. Each capturer opens its own
  // connection, so each capturing thread talks to the server on its own.
  const std::string& display_name() const { return display_name_; }
  void set_display_name(const std::string& name) { display_name_ = name; }
  bool use_shared_memory() const { return use_shared_memory_; }
  void set_use_shared_memory(bool use) { use_shared_memory_ = use; }

 private:
  std::string display_name_;
  bool use_shared_memory_ = true;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CAPTURE_OPTIONS_H_
