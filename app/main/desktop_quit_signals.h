// The desktop's requests to quit: on Linux the session manager sends SIGTERM
// at logout (as does `kill`), a terminal sends SIGINT on Ctrl+C and SIGHUP
// when it goes away. While a DesktopQuitSignals lives, these three signals no
// longer end the process at once: each becomes quitRequested() on the thread
// that created the object (the UI thread), so the application can leave the
// way its window's close does.
//
// A signal that is ignored when the object is made (nohup, a background job
// of a shell) stays ignored.
//
// The handler only writes the signal's number to a pipe (nothing else is
// safe there, and it may run on any thread); a QSocketNotifier on the other
// end emits the signal from the owner thread's event loop. `on_signal`, when
// given, is called by the handler itself at every quit signal, whatever the
// UI thread is doing, for as long as the handlers stay: it must be
// async-signal-safe. The destructor puts the previous dispositions back,
// unless absorbUntilExit() ran: from then on the three signals do nothing but
// call `on_signal`, also once the object is gone, until the process has
// exited or a new object takes them over (a quit under way then ends with
// its own status, not the signal's). One object at a time in a process;
// create and destroy it, and call it, on the UI thread.
#ifndef APP_MAIN_DESKTOP_QUIT_SIGNALS_H_
#define APP_MAIN_DESKTOP_QUIT_SIGNALS_H_

#include <QObject>

class QSocketNotifier;

class DesktopQuitSignals : public QObject {
  Q_OBJECT

 public:
  explicit DesktopQuitSignals(QObject* parent = nullptr, void (*on_signal)() = nullptr);
  ~DesktopQuitSignals() override;
  DesktopQuitSignals(const DesktopQuitSignals&) = delete;
  DesktopQuitSignals& operator=(const DesktopQuitSignals&) = delete;

  // False when the pipe or a handler could not be set up (the signals then
  // keep their previous dispositions).
  bool ok() const { return ok_; }

  // Every quit signal from now on is absorbed: no quitRequested, and the
  // handlers stay, writing nothing, after the destructor.
  void absorbUntilExit();

 signals:
  // Once per signal received (SIGTERM, SIGINT or SIGHUP).
  void quitRequested(int signal_number);

 private:
  void onReadable();

  bool ok_ = false;
  int pipe_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
};

#endif  // APP_MAIN_DESKTOP_QUIT_SIGNALS_H_
