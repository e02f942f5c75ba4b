// A quit the desktop asked for (a quit signal) ends the process within a
// bounded time, whatever the UI thread is doing: a script of the document's
// page that never returns, a message box that a page opens again and again,
// a nested event loop. The UI thread normally finishes the quit long before.
//
// Start() starts the deadline's thread, once per process; it lives until the
// process exits and sleeps until the first Arm(). Once `grace_ms` has passed
// after it, `last_step` runs on a thread of its own for at most
// `last_step_ms`, then the process ends with _exit(exit_status): no
// destructor and no atexit handler runs, and no other thread goes on. When
// the UI thread took the shutdown, its own way out is not cut at `grace_ms`:
// the first half of `last_step_ms` is its, the last step runs after it with
// the other half, so the process still ends by `grace_ms` + `last_step_ms`.
//
// Who shuts down is decided once: TakeShutdown() (the UI thread, before it
// destroys what last_step may use) or the deadline, whichever comes first.
// last_step(true, ends_at): the UI thread took it and is still destroying
// the window or what follows; last_step must then touch nothing the window
// owns. last_step(false, ends_at): the UI thread did not take it and never
// will; last_step may use what the window owns from another thread (its
// session, which runs on a thread of its own), but no widget. `ends_at`
// (steady clock) is when the process ends, whether last_step has returned
// or not.
//
// Arm() is async-signal-safe and may come from any thread, also before
// Start() (the count then starts at Start()). TakeShutdown() returns true
// when the caller owns the shutdown (last_step(false) never runs), false once
// the deadline has passed without it: last_step(false) runs or ran, and the
// caller must leave alone what it may use; the process ends within
// `last_step_ms`.
#ifndef APP_MAIN_QUIT_DEADLINE_H_
#define APP_MAIN_QUIT_DEADLINE_H_

#include <chrono>
#include <functional>

class QuitDeadline {
 public:
  // False when the thread or its pipe could not be made (no deadline then),
  // or on a second call.
  using LastStep = std::function<void(bool shutdown_taken, std::chrono::steady_clock::time_point ends_at)>;
  static bool Start(int grace_ms, int last_step_ms, LastStep last_step, int exit_status);
  static void Arm();
  static bool TakeShutdown();

  QuitDeadline() = delete;
};

#endif  // APP_MAIN_QUIT_DEADLINE_H_
