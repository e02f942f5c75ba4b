// beamora: the projection client's entry. Loads the catalogue of the system
// locale (English when there is none, and then no update check), starts the
// update check and the application log, and runs the main window until the
// user quits, or until the desktop asks it to (SIGTERM at logout or from
// kill, SIGINT, SIGHUP), which takes the window's own way out. Exit status 0.
#include "app/brightcast_qt_win/brightcast_qt_win.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include "app/app_images/app_images.h"
#include "app/log4z/log4z.h"
#include "app/log4z/app_log.h"
#include "app/main/auto_updater.h"
#include "app/main/desktop_quit_signals.h"
#include "app/main/quit_with_window.h"
#include "app/main/startup.h"
#include "app/settings/app_settings.h"
#include "app/value/app_value.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  InitAppImagesResources();
  InitAppValueResources();

  QTranslator translator;
  bool found = LoadLocaleCatalogue(&translator, QLocale::system().name());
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
  // finds a handler.
  DesktopQuitSignals quit_signals;
  BrightcastDialogOptions options;
  options.doc = settings.doc;
  BrightcastDialog window(options, nullptr);
  // The window's close stops a running projection, or gives up a start that
  // waits for the boxes' answer (the boxes get their stop request); quitting
  // then ends every event loop, a modal dialog's too. The first request is
  // the one taken: the later ones are absorbed while the window shuts down.
  QObject::connect(&quit_signals, &DesktopQuitSignals::quitRequested, &window,
                   [&app, &window, &quit_signals](int signal_number) {
                     APP_LOG_DEBUG("quit requested by signal %d", signal_number);
                     quit_signals.absorbUntilExit();
                     window.close();
                     app.quit();
                   });
  // Closing the window ends the client even while another window, such as
  // the update check's message box, is still open.
  QuitWithWindow quit_with_window(&window);
  window.show();
  app.exec();
  // However the loop ended, the client is on its way out: a quit signal no
  // longer ends it with that signal's status.
  quit_signals.absorbUntilExit();
  return 0;
}
