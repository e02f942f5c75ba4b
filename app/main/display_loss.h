// The loss of the X server, found from the X connections themselves: every
// connection of the process that reaches Xlib's I/O error handling (the
// toolkit's and its theme's, any other library's), and the toolkit's own
// end of the process. Whichever of them would end the process (the GTK
// theme's handler calls _exit, Xlib's default and the toolkit's calls exit)
// calls `on_loss` on the UI thread first, once; the process then ends as it
// would have.
//
// - A connection found broken on the UI thread: Xlib's process-wide I/O
//   error handler, put in front of the one in place, calls on_loss and then
//   hands the connection on to that one. The toolkit's theme sets its own
//   while the QApplication is made, so Watch() comes after that; a handler
//   set after Watch() takes this one's place. Connections that end their
//   own use on a loss (the screen capture's) set theirs in front of it.
// - The toolkit's connection, which it reads without Xlib: the toolkit calls
//   exit() on the UI thread when it finds it broken. The first thing exit()
//   does on a thread is destroy that thread's thread-local objects, before
//   any static object or atexit function; one of the UI thread's calls
//   on_loss while the event loop runs.
// - A connection of another thread (a library's own) found broken: on_loss
//   is queued to the UI thread and that thread never goes back into the
//   library, whose handler would end the process meanwhile: it sleeps until
//   the process ends.
//
// `on_found` runs first on whichever thread found the loss, before anything
// waits for the UI thread (it arms the quit deadline, which bounds what
// follows); it must be callable from any thread. on_loss(how) runs at most
// once, on the UI thread, only between Watch() and Unwatch(), with the
// window's frames perhaps on the stack (a nested event loop) and, after the
// toolkit's exit(), with no event loop ever run again. Neither may end the
// process.
//
// Watch() once, on the UI thread, after the QApplication is made and before
// its event loop runs; Unwatch() on the UI thread once the event loop has
// ended: from then on a loss ends the process as it did without this, and
// the callbacks, kept for the rest of the process, are not called again.
#ifndef APP_MAIN_DISPLAY_LOSS_H_
#define APP_MAIN_DISPLAY_LOSS_H_

#include <functional>

class DisplayLoss {
 public:
  enum class How {
    kConnectionLost,  // Xlib found a connection broken
    kToolkitExit,     // exit() called on the UI thread while the event loop runs
  };

  static void Watch(std::function<void(How how)> on_loss, void (*on_found)());
  static void Unwatch();

  DisplayLoss() = delete;
};

#endif  // APP_MAIN_DISPLAY_LOSS_H_
