// Test-only: an application that watches its display as beamora does, for
// display_loss_test.cpp, which ends the X server under it. What it sees goes
// to standard output, a line each, written at once:
//   "found"                    on_found ran (any thread)
//   "loss <how> <ui> <level>"  on_loss ran: DisplayLoss::How as a number,
//                              1 on the UI thread, the event loop's level
//   "library handler"          the library's own I/O error handler ran
//   "statics destroyed"        exit() got as far as the static objects
// PROBE_CASE picks what holds an X connection besides the toolkit:
//   "toolkit"          nothing (the toolkit's, and its theme's when set)
//   "library_ui"       a library on the UI thread, whose I/O error handler,
//                      set before the watch, ends the process with _exit(3)
//   "library_thread"   a library on a thread of its own, the same handler
// Run it under QT_QPA_PLATFORM=offscreen for the library cases, so that the
// library's connection is the only one.
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/main/display_loss.h"

// Last: Xlib's macros clash with other headers' names.
#include <X11/Xlib.h>

namespace {

void Say(const std::string& line) {
  const std::string text = line + "\n";
  ssize_t ignored = write(STDOUT_FILENO, text.data(), text.size());
  (void)ignored;
}

struct Statics {
  ~Statics() { Say("statics destroyed"); }
} g_statics;

int LibraryHandler(Display*) {
  Say("library handler");
  _exit(3);
}

// Reads the library's connection until Xlib finds it broken.
void Drain(Display* display) {
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  const char* env_case = getenv("PROBE_CASE");
  const std::string probe_case = env_case != nullptr ? env_case : "toolkit";
  if (probe_case != "toolkit") XSetIOErrorHandler(&LibraryHandler);
  QApplication app(argc, argv);
  DisplayLoss::Watch(
      [&app](DisplayLoss::How how) {
        Say("loss " + std::to_string(static_cast<int>(how)) + " " +
            std::to_string(QThread::currentThread() == app.thread() ? 1 : 0) + " " +
            std::to_string(QThread::currentThread()->loopLevel()));
        app.quit();
      },
      [] { Say("found"); });

  if (probe_case == "library_ui") {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 2;
    auto* notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, [display] { Drain(display); });
  } else if (probe_case == "library_thread") {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 2;
    std::thread([display] {
      for (;;) {
        XEvent event;
        XNextEvent(display, &event);
      }
    }).detach();
  }
  Say("running");
  app.exec();
  DisplayLoss::Unwatch();
  return 0;
}
