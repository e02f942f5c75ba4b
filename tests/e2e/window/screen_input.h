// Input on a test's X screen as a user's comes: through the XTest
// extension, so the X server delivers it to the window that holds the
// keyboard focus, or that lies under the pointer, as it does a real
// keyboard's and mouse's. Test-only; one thread, a connection of its own.
#ifndef TESTS_E2E_WINDOW_SCREEN_INPUT_H_
#define TESTS_E2E_WINDOW_SCREEN_INPUT_H_

#include <string>

class ScreenInput {
 public:
  // `display` as $DISPLAY takes it (":N").
  explicit ScreenInput(const std::string& display);
  ~ScreenInput();
  ScreenInput(const ScreenInput&) = delete;
  ScreenInput& operator=(const ScreenInput&) = delete;

  // False when the display could not be opened or has no XTest.
  bool ok() const { return display_ != nullptr; }
  // Raises `window` (an X window id) and gives it the keyboard focus, as a
  // click on a window does under a window manager, then presses and
  // releases the key named `key` ("Escape"). False when the server refused
  // a step (a window that is not viewable, for one).
  bool PressKey(unsigned long window, const char* key);
  // Moves the pointer to (`x`, `y`) of the screen and presses and releases
  // the left button there.
  bool Click(int x, int y);

 private:
  void* display_ = nullptr;  // Display*, kept out of this header (Xlib's names clash with ours)
};

#endif  // TESTS_E2E_WINDOW_SCREEN_INPUT_H_
