// A test client that keeps the screen changing: a full-screen window on the
// given X display whose picture changes 25 times a second (colour blocks
// shifting, a grid of small marks moving across them), so that every
// captured picture costs the encoder a full picture's worth of bits. Draws
// on a thread of its own, over a connection of its own, until destroyed.
#ifndef TESTING_XVFB_CHANGING_SCREEN_H_
#define TESTING_XVFB_CHANGING_SCREEN_H_

#include <atomic>
#include <string>
#include <thread>

class ChangingScreen {
 public:
  ChangingScreen(const std::string& display, int width, int height);
  ~ChangingScreen();
  ChangingScreen(const ChangingScreen&) = delete;
  ChangingScreen& operator=(const ChangingScreen&) = delete;

  // False when the display could not be opened (nothing is drawn).
  bool ok() const { return display_ != nullptr; }

 private:
  void Draw(int width, int height);

  void* display_ = nullptr;  // Display*, kept out of this header (Xlib's names clash with ours)
  unsigned long window_ = 0;
  std::atomic<bool> stop_{false};
  std::thread drawer_;
};

#endif  // TESTING_XVFB_CHANGING_SCREEN_H_
