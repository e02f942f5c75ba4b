#include "webrtc/modules/desktop_capture/x11/x_connection_loss.h"

#include <mutex>

#include "common/logging/message_logger.h"

namespace webrtc {
namespace {

// A projection holds two connections (the screen capturer's and the cursor
// monitor's); room for many more than any process of ours opens at once.
constexpr int kSlots = 32;
std::atomic<Display*> g_watched[kSlots];
std::once_flag g_install_once;
// Set once, before the first connection is watched.
XIOErrorHandler g_previous = nullptr;

bool IsWatched(Display* display) {
  for (std::atomic<Display*>& slot : g_watched) {
    if (slot.load() == display) return true;
  }
  return false;
}

int OnIoError(Display* display) {
  // Returning hands a watched connection on to its own exit handler.
  if (IsWatched(display)) return 0;
  return g_previous != nullptr ? g_previous(display) : 0;
}

void OnConnectionLost(Display*, void* lost) {
  static_cast<std::atomic<bool>*>(lost)->store(true);
  VKX_LOGGER("kzpc_rte").error("X connection lost: capture ends");
}

}  // namespace

bool WatchConnectionLoss(Display* display, std::atomic<bool>* lost) {
  std::call_once(g_install_once, [] { g_previous = XSetIOErrorHandler(&OnIoError); });
  for (std::atomic<Display*>& slot : g_watched) {
    Display* expected = nullptr;
    if (slot.compare_exchange_strong(expected, display)) {
      XSetIOErrorExitHandler(display, &OnConnectionLost, lost);
      return true;
    }
  }
  return false;
}

void ForgetConnectionLoss(Display* display) {
  for (std::atomic<Display*>& slot : g_watched) {
    Display* expected = display;
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
}

}  // namespace webrtc
