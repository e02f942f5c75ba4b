// Traps X protocol errors from its construction until GetLastErrorAndDisable()
// (or its destruction), so that a failing request is reported as a result
// instead of ending the process. Only one trap is enabled in the process at a
// time (the X error handler is process-wide); others wait for it. A thread
// that holds an enabled trap must not make another one (it would wait on
// itself): disable the first before calling what traps on its own. Used by
// the capture and cursor code only.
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

  // Syncs with the server and returns the last error code seen (0 for none),
  // then puts the previous handler back and lets the next trap in; later
  // calls return the same code. After a request that waits for its reply
  // (XQueryPointer, XGetImage) its error has arrived already: `sync` false
  // skips the extra round trip.
  int GetLastErrorAndDisable(bool sync = true);

 private:
  std::unique_lock<std::mutex> lock_;
  Display* display_;
  XErrorHandler original_;
  bool enabled_ = true;
  int last_error_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_X11_X_ERROR_TRAP_H_
