#include "app/main/display_loss.h"

#include <pthread.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>

// Last: Xlib's macros clash with other headers' names.
#include <X11/Xlib.h>

namespace {

enum State : int { kIdle, kWatching, kTaken };

std::atomic<int> g_state{kIdle};
// Set once by Watch(), before the state leaves kIdle, and kept for the rest
// of the process.
std::function<void(DisplayLoss::How)>* g_on_loss = nullptr;
void (*g_on_found)() = nullptr;
pthread_t g_ui_thread;
std::atomic<XIOErrorHandler> g_previous{nullptr};

// The UI thread's only: calls on_loss when the event loop runs and no loss
// took it yet; on_found first unless another thread found the loss.
void Take(DisplayLoss::How how, bool found_here = true) {
  int expected = kWatching;
  if (!g_state.compare_exchange_strong(expected, kTaken)) return;
  if (found_here && g_on_found != nullptr) g_on_found();
  (*g_on_loss)(how);
}

int OnIoError(Display* display) {
  const int state = g_state.load();
  if (state != kIdle && pthread_equal(pthread_self(), g_ui_thread)) {
    // Once on_loss has run (or while it runs and meets another broken
    // connection), the process ends the way the handler in place ends it.
    Take(DisplayLoss::How::kConnectionLost);
  } else if (state != kIdle) {
    if (state == kWatching) {
      if (g_on_found != nullptr) g_on_found();
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [] { Take(DisplayLoss::How::kConnectionLost, false); }, Qt::QueuedConnection);
    }
    // Returning, or the handler in place, would end the process before the
    // UI thread has quit; that quit (or the quit deadline) ends it instead.
    for (;;) pause();
  }
  const XIOErrorHandler previous = g_previous.load();
  return previous != nullptr ? previous(display) : 0;
}

// Destroyed when the UI thread calls exit(), before anything else that exit
// does; after main's return too, when Unwatch() has made it do nothing.
struct UiThreadExit {
  ~UiThreadExit() { Take(DisplayLoss::How::kToolkitExit); }
};

}  // namespace

void DisplayLoss::Watch(std::function<void(How)> on_loss, void (*on_found)()) {
  Q_ASSERT(g_on_loss == nullptr);
  g_on_loss = new std::function<void(How)>(std::move(on_loss));
  g_on_found = on_found;
  g_ui_thread = pthread_self();
  thread_local UiThreadExit ui_thread_exit;
  (void)ui_thread_exit;
  g_state.store(kWatching);
  g_previous.store(XSetIOErrorHandler(&OnIoError));
}

void DisplayLoss::Unwatch() {
  int expected = kWatching;
  g_state.compare_exchange_strong(expected, kIdle);
}
