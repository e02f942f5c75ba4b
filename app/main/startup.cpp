#include "app/main/startup.h"

#include <QTranslator>

bool LoadLocaleCatalogue(QTranslator* translator, const QString& locale) {
  bool found = translator->load(":/value/" + locale);
  if (!found) translator->load(":/value/en_US.qm");
  return found;
}
