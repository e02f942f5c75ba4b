// Options shared by the screen capturer and the cursor monitor.
#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CAPTURE_OPTIONS_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CAPTURE_OPTIONS_H_

#include <string>

#include "webrtc/system_wrappers/clock.h"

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
  // The clock that times each capture (a frame's capture time). Not owned;
  // it must outlive every capturer made with these options. The engine's
  // real-time clock unless set.
  Clock* clock() const { return clock_; }
  void set_clock(Clock* clock) { clock_ = clock; }

 private:
  std::string display_name_;
  bool use_shared_memory_ = true;
  Clock* clock_ = Clock::GetRealTimeClock();
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_CAPTURE_OPTIONS_H_
