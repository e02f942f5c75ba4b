// The web engine's media set-up, run ahead of the document window on a
// thread of its own. The engine's media back end (GStreamer) initialises
// itself on first use, which loads its plugin registry, or builds it from
// every installed plugin when the user's cache has none or a plugin package
// changed: seconds on a cold disk. The engine does that on whichever thread
// first needs media, the window's thread as the viewer page loads. Once the
// set-up here has ended the engine finds it done, and the plugins its player
// loads on that thread at a page's first media already in memory.
//
// The set-up is process-wide and runs once: Start() begins it on a detached
// thread ("MediaWarmUp") that touches only the back end and a state of this
// file that lives as long as the process, so a quit never waits for it and
// nothing it uses is destroyed under it. Until it has ended, nothing on the
// window's thread may reach the engine's media set-up (load a page in a web
// view, or run a script in one: a script's run sets up the media of the
// engine): the back end's initialisation holds a lock that a second caller
// would wait on, and a caller that comes once the back end counts as
// initialised but before its registry is read finds no player, and the
// engine goes without media for the rest of the process. WhenDone() tells
// when that is allowed.
//
// While the set-up runs, its thread loads libraries (the back end's, its
// plugins), which must not meet the libraries' finalisers of the process's
// exit. From Start() on, every exit() of the process (main's return, the
// toolkit's, Xlib's) that comes before the set-up has ended ends the process
// there with exit()'s status, once the application log (within 1 s) and the
// standard streams are written out, before the exit handlers registered
// before Start() and the finalisers run. A later exit() runs them as usual.
//
// Start(), Done() and WhenDone() are called on the UI thread.
#ifndef APP_MEDIA_WARM_UP_MEDIA_WARM_UP_H_
#define APP_MEDIA_WARM_UP_MEDIA_WARM_UP_H_

#include <functional>

class QObject;

class MediaWarmUp {
 public:
  // Starts the set-up unless it has started already; returns at once. Where
  // no thread can be started it counts as ended at once, and the engine sets
  // itself up when it first needs media, as it would without this.
  static void Start();
  // The set-up has ended (whether or not the back end could initialise).
  static bool Done();
  // Starts the set-up if needed and runs `done` on the UI thread once it has
  // ended, from the event loop (never inside this call), unless `context`
  // has been destroyed by then. `context` lives on the UI thread.
  static void WhenDone(QObject* context, std::function<void()> done);
};

#endif  // APP_MEDIA_WARM_UP_MEDIA_WARM_UP_H_
