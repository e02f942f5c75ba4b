#include "app/main/startup.h"

#include <QProcessEnvironment>
#include <QTranslator>

#include "app/settings/app_settings.h"
#include "app/settings/settings_file.h"

bool LoadLocaleCatalogue(QTranslator* translator, const QString& locale) {
  bool found = translator->load(":/value/" + locale);
  if (!found) translator->load(":/value/en_US.qm");
  return found;
}

QString UpdateHost() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (env.contains("UPDATE_HOST")) return env.value("UPDATE_HOST").trimmed();
  return ReadSettingsFile(DefaultAppSettingsFile()).value("UPDATE_HOST").trimmed();
}
