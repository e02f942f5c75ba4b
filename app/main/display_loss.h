// The loss of the X server, as the toolkit finds it. The toolkit ends the
// process with exit status 1 as soon as it finds its connection broken, on
// the UI thread, right after a warning that says so ("The X11 connection
// broke ..."). DisplayLoss hears that warning through the toolkit's message
// handler and calls `on_loss` first, once, on the UI thread, so that the
// application can end in order before that exit; the exit stays the
// toolkit's. The warning, like every message, still reaches the handler that
// was installed before.
//
// Watch() once, on the UI thread, after the QApplication is made; the
// handler stays for the rest of the process. `on_loss` must stay callable
// for as long (it may decide it has nothing to do).
#ifndef APP_MAIN_DISPLAY_LOSS_H_
#define APP_MAIN_DISPLAY_LOSS_H_

#include <functional>

class DisplayLoss {
 public:
  static void Watch(std::function<void()> on_loss);

  DisplayLoss() = delete;
};

#endif  // APP_MAIN_DISPLAY_LOSS_H_
