/*
 * Maps a window on top of the display and repaints it from a background thread until destruction.
 * The constructor ends its Xlib calls before starting the thread, and the destructor joins it
 * before closing the connection, so the two never use it at once. A failed open starts no thread.
 */
#include "testing/xvfb/changing_screen.h"

#include <X11/Xlib.h>

#include <chrono>

namespace {

constexpr int kPeriodMs = 40;

}  // namespace

ChangingScreen::ChangingScreen(const std::string& display_name, int width, int height) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return;
  display_ = display;
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0;
  window_ = XCreateWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(display, window_);
  XSync(display, False);
  drawer_ = std::thread([this, width, height] { Draw(width, height); });
}

ChangingScreen::~ChangingScreen() {
  stop_ = true;
  if (drawer_.joinable()) drawer_.join();
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

void ChangingScreen::Draw(int width, int height) {
  Display* display = static_cast<Display*>(display_);
  GC gc = XCreateGC(display, window_, 0, nullptr);
  for (unsigned i = 0; !stop_.load(); ++i) {
    for (int block = 0; block < 16; ++block) {
      // The colour depends on block + i, so colours move on by one block per picture: block 3 of
      // picture 5 repeats block 4 of picture 4.
      XSetForeground(display, gc, ((block + i) * 0x3D5A17u) & 0xFFFFFFu);
      XFillRectangle(display, window_, gc, (block % 8) * width / 8, (block / 8) * height / 2,
                     static_cast<unsigned>(width / 8), static_cast<unsigned>(height / 2));
    }
    XSetForeground(display, gc, 0xFFFFFFu ^ (i * 0x010101u));
    for (int y = static_cast<int>(i % 24); y < height; y += 24) {
      for (int x = static_cast<int>(i * 7 % 32); x < width; x += 32) XFillRectangle(display, window_, gc, x, y, 9, 5);
    }
    // Waits until the server has handled this picture's requests, so slow drawing cannot build up
    // a backlog.
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(kPeriodMs));
  }
  XFreeGC(display, gc);
}
