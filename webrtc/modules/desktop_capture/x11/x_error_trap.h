// Traps X protocol errors for the duration of a scope so that a failing
// request is reported as a result instead of ending the process. Only one trap
// is active in the process at a time (the X error handler is process-wide);
// others wait. Used by the capture and cursor code only.
#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_X11_X_ERROR_TRAP_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_X11_X_ERROR_TRAP_H_

#include <X11/Xlib.h>

#include <mutex>

namespace webrtc {

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Syncs with the server and returns the last error code seen (0 for none).
  // After a request that waits for its reply (XQueryPointer, XGetImage) its
  // error has arrived already: `sync` false skips the extra round trip.
  int GetLastErrorAndDisable(bool sync = true);

 private:
  std::unique_lock<std::mutex> lock_;
  Display* display_;
  XErrorHandler original_;
  bool enabled_ = true;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_X11_X_ERROR_TRAP_H_
