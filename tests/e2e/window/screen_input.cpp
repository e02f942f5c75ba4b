#include "tests/e2e/window/screen_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// Errors of the requests in flight, which Xlib's default handler would
// answer by ending the test process.
int g_errors = 0;
int CountError(Display*, XErrorEvent*) {
  ++g_errors;
  return 0;
}

// Runs `requests` and waits for the server to have handled them; false when
// it answered any with an error.
template <typename Requests>
bool Checked(Display* d, Requests requests) {
  XSync(d, False);
  g_errors = 0;
  auto previous = XSetErrorHandler(&CountError);
  requests();
  XSync(d, False);
  XSetErrorHandler(previous);
  return g_errors == 0;
}

}  // namespace

ScreenInput::ScreenInput(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(d);
    return;
  }
  display_ = d;
}

ScreenInput::~ScreenInput() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

bool ScreenInput::PressKey(unsigned long window, const char* key) {
  Display* d = static_cast<Display*>(display_);
  const KeySym sym = XStringToKeysym(key);
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
  if (d == nullptr || code == 0) return false;
  return Checked(d, [&] {
    XRaiseWindow(d, window);
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
  });
}

bool ScreenInput::Click(int x, int y) {
  Display* d = static_cast<Display*>(display_);
  if (d == nullptr) return false;
  return Checked(d, [&] {
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
  });
}
