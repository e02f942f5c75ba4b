// beamora: the projection client's entry. Loads the catalogue of the system
// locale (English when there is none, and then no update check), starts the
// update check and the application log, and runs the main window until the
// user quits. Exit status 0.
#include "app/brightcast_qt_win/brightcast_qt_win.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include "app/app_images/app_images.h"
#include "app/log4z/log4z.h"
#include "app/main/auto_updater.h"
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

  if (found) {
    SparkleAutoUpdater updater(UpdateFeedUrl(UpdateHost()).toString());
    updater.checkForUpdates();
  }

  const AppLogSettings log = LoadAppSettings().log;
  ILog4zManager::GetInstance()->Configure(log.dir.toStdString(), log.min_level);
  ILog4zManager::GetInstance()->Start();
  app.setStyleSheet("QApplication {border:2px groove gray;border-radius:10px;padding:2px 4px;}");
  app.setApplicationName("beamora");

  BrightcastDialog window(nullptr);
  window.show();
  app.exec();
  return 0;
}
