// beamora: the projection client's entry. Loads the catalogue of the system
// locale (English when there is none, and then no update check), starts the
// update check and the application log, and runs the main window until the
// user quits, or until the desktop asks it to (SIGTERM at logout or from
// kill, SIGINT, SIGHUP), which takes the window's own way out, or, when the
// UI thread does not get there in time, a deadline's. Exit status 0; the X
// server's loss ends it the same way before the toolkit ends it (status 1).
#include "app/brightcast_qt_win/brightcast_qt_win.h"
#include "app/brightcast_qt_win/code_history.h"

#include <unistd.h>

#include <QApplication>
#include <QLocale>
#include <QThread>
#include <QTranslator>
#include <chrono>
#include <memory>

#include "app/app_images/app_images.h"
#include "app/log4z/log4z.h"
#include "app/log4z/app_log.h"
#include "app/main/auto_updater.h"
#include "app/main/desktop_quit_signals.h"
#include "app/main/display_loss.h"
#include "app/main/quit_deadline.h"
#include "app/main/quit_with_window.h"
#include "app/main/startup.h"
#include "app/settings/app_settings.h"
#include "app/value/app_value.h"

namespace {

// A quit signal ends the client this long after it came, whatever the UI
// thread is doing. The window's own way out takes well under a second (its
// stop waits for the session thread, which picks it up within 20 ms), so a
// UI thread free to act never meets the deadline.
constexpr int kQuitGraceMs = 3000;
// What the deadline then does (the boxes' stop request through the session
// thread, the application log written out) gets this long; when the UI
// thread had got as far as the window's destruction, its first half is that
// thread's own way out.
constexpr int kQuitLastStepMs = 2000;
// Of the last step's time, what writing out the application log keeps for
// itself (a few lines through the log's writer thread).
constexpr int kQuitLogFlushMs = 250;

// Frames of a nested event loop are on the UI thread's stack: one of the
// toolkit's (the start's wait for the boxes' answer, a message box's) or a
// modal dialog's, whichever toolkit runs its loop. GTK's own file dialog,
// under the GTK theme, runs GTK's loop, which the toolkit's loop level does
// not count; the toolkit still names its dialog the active modal widget,
// as it does any modal dialog, the web page's and a library's included.
bool InsideANestedLoop() {
  return QThread::currentThread()->loopLevel() > 1 || QApplication::activeModalWidget() != nullptr;
}

// The quit deadline took the shutdown: its last step uses the window's
// session from a thread of its own, with the session's thread running
// (which may be setting the video path's libraries up), and ends the process
// within that step. The exit's finalisers must not run under them: this
// thread leaves the end to the deadline.
[[noreturn]] void LeaveTheEndToTheDeadline() {
  for (;;) pause();
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  InitAppImagesResources();
  InitAppValueResources();

  QTranslator translator;
  QTranslator qt_translator;
  bool found = LoadLocaleCatalogues(&translator, &qt_translator, QLocale::system().name());
  app.installTranslator(&qt_translator);
  app.installTranslator(&translator);

  // The settings file is read once, here; what it cannot give comes from
  // the environment and the built-in values.
  const AppSettings settings = LoadAppSettings();
  if (found) {
    SparkleAutoUpdater updater(UpdateFeedUrl(settings.update_host).toString());
    updater.checkForUpdates();
  }

  ILog4zManager::GetInstance()->Configure(settings.log.dir.toStdString(), settings.log.min_level);
  ILog4zManager::GetInstance()->Start();
  app.setStyleSheet("QApplication {border:2px groove gray;border-radius:10px;padding:2px 4px;}");
  app.setApplicationName("beamora");

  // Made before the window, so that a signal during its destruction still
  // finds a handler. Every quit signal also arms the deadline.
  DesktopQuitSignals quit_signals(nullptr, &QuitDeadline::Arm);
  BrightcastDialogOptions options;
  options.doc = settings.doc;
  std::unique_ptr<BrightcastDialog> window(new BrightcastDialog(options, nullptr));
  BrightcastDialog* const shown = window.get();
  // A UI thread held by the document's page (a script that never returns,
  // its message boxes one after another) does not keep the client running:
  // the deadline tells the boxes to stop from its own thread, unless the UI
  // thread got as far as the window's destruction, and ends the process. A
  // history write under way (on its own thread) has the rest of the time,
  // but for what the log needs; one it cuts leaves no new file behind.
  QuitDeadline::Start(
      kQuitGraceMs, kQuitLastStepMs,
      [shown](bool shutdown_taken, std::chrono::steady_clock::time_point ends_at) {
        if (!shutdown_taken) {
          APP_LOG_WARN("quit not done in time: the projection is given up");
          shown->cancelProjectionFromAnyThread();
        }
        FinishCodeHistoryWrites(ends_at - std::chrono::milliseconds(kQuitLogFlushMs));
        APP_LOG_WARN("quit not done in time: the process ends");
        ILog4zManager::GetInstance()->Flush();
      },
      0);
  // The window's close stops a running projection, or gives up a start that
  // waits for the boxes' answer (the boxes get their stop request); quitting
  // then ends every event loop, a modal dialog's too. The first request is
  // the one taken: the later ones are absorbed while the window shuts down.
  QObject::connect(&quit_signals, &DesktopQuitSignals::quitRequested, shown,
                   [&app, shown, &quit_signals](int signal_number) {
                     APP_LOG_DEBUG("quit requested by signal %d", signal_number);
                     quit_signals.absorbUntilExit();
                     shown->close();
                     app.quit();
                   });
  // The X server gone (logout, a crash), the toolkit or its theme ends the
  // process as soon as this returns: the client quits as on a quit signal,
  // and what the window's destruction does (the history, the session's end)
  // comes first. Inside a nested loop (the start's wait for the boxes'
  // answer, a dialog) the window's frames are on the stack: it stays, the
  // session tells the boxes to stop, and the codes a box accepted, handed
  // to the history's thread at the accept, get the time a quit's last step
  // gives them before the process ends.
  DisplayLoss::Watch(
      [&](DisplayLoss::How how) {
        APP_LOG_WARN(how == DisplayLoss::How::kConnectionLost ? "the display is gone: the client quits"
                                                              : "the toolkit ends the process: the client quits first");
        quit_signals.absorbUntilExit();
        shown->close();
        app.quit();
        if (InsideANestedLoop()) {
          shown->cancelProjectionFromAnyThread();
          FinishCodeHistoryWrites(std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(kQuitLastStepMs - kQuitLogFlushMs));
        } else if (QuitDeadline::TakeShutdown()) {
          window.reset();
        }
        ILog4zManager::GetInstance()->Flush();
        // Once this returns, the way that found the loss ends the process
        // (its exit handlers, the libraries' finalisers), unless the
        // deadline has taken the shutdown meanwhile: the end is then its.
        if (!QuitDeadline::TakeShutdown()) LeaveTheEndToTheDeadline();
      },
      &QuitDeadline::Arm);
  // Closing the window ends the client even while another window, such as
  // the update check's message box, is still open.
  QuitWithWindow quit_with_window(shown);
  shown->show();
  app.exec();
  DisplayLoss::Unwatch();
  // However the loop ended, the client is on its way out: a quit signal no
  // longer ends it with that signal's status.
  quit_signals.absorbUntilExit();
  // Once the deadline has passed, its last step uses the window's session:
  // the window, and the process's end, are left to the deadline.
  if (!QuitDeadline::TakeShutdown()) {
    window.release();
    LeaveTheEndToTheDeadline();
  }
  return 0;
}
