#include "app/main/startup.h"

#include <QProcessEnvironment>
#include <QSettings>
#include <QTranslator>

#include "app/settings/app_settings.h"

bool LoadLocaleCatalogue(QTranslator* translator, const QString& locale) {
  bool found = translator->load(":/value/" + locale);
  if (!found) translator->load(":/value/en_US.qm");
  return found;
}

QString UpdateHost() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (env.contains("UPDATE_HOST")) return env.value("UPDATE_HOST").trimmed();
  QSettings ini(DefaultAppSettingsFile(), QSettings::IniFormat);
  return ini.value("UPDATE_HOST").toString().trimmed();
}
