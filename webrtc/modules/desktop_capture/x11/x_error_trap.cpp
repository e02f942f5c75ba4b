/*
 * Swaps in a process-wide handler that records the code of the latest X error, holding one mutex
 * from construction until the trap is disabled.
 */
#include "webrtc/modules/desktop_capture/x11/x_error_trap.h"

namespace webrtc {
namespace {

std::mutex g_trap_mutex;
int g_last_error = 0;

int TrapHandler(Display*, XErrorEvent* event) {
  g_last_error = event->error_code;
  return 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : lock_(g_trap_mutex), display_(display) {
  g_last_error = 0;
  original_ = XSetErrorHandler(&TrapHandler);
}

XErrorTrap::~XErrorTrap() {
  if (enabled_) GetLastErrorAndDisable();
}

int XErrorTrap::GetLastErrorAndDisable(bool sync) {
  if (enabled_) {
    // Errors of buffered requests arrive later, so this round trip must finish before TrapHandler
    // is removed.
    if (sync) XSync(display_, False);
    XSetErrorHandler(original_);
    last_error_ = g_last_error;
    enabled_ = false;
    lock_.unlock();
  }
  return last_error_;
}

}  // namespace webrtc
