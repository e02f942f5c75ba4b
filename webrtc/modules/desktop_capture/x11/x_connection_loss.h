// Keeps the loss of the X server on one of our own connections from ending
// the process: Xlib's I/O error handling ends it with exit() by default, from
// whichever thread made the failing call. WatchConnectionLoss() gives
// `display` its own way out: the loss sets `*lost` and the failing call
// returns; every later call on the connection fails at once (no reply, no
// event). Its owner then stops using it: Xlib's state after the loss may hold
// a later call from another thread for good (XCloseDisplay's included), so
// the owner closes only the connection's descriptor. Connections not watched
// keep the process-wide handler they had (the application's, the toolkit's,
// or Xlib's).
//
// The first watch puts a process-wide I/O error handler in front of the one
// in place (which still serves every other connection); set the others
// before it. Watch a connection before its first use and forget it once it
// is closed (a close may find the server gone: the address is only a key);
// `lost` must stay valid until then. Any thread.
#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_X11_X_CONNECTION_LOSS_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_X11_X_CONNECTION_LOSS_H_

#include <X11/Xlib.h>

#include <atomic>

namespace webrtc {

// False when too many connections are watched at once (the process-wide
// handler then serves this one too).
bool WatchConnectionLoss(Display* display, std::atomic<bool>* lost);
void ForgetConnectionLoss(Display* display);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_X11_X_CONNECTION_LOSS_H_
