#include "app/main/startup.h"

#include <QLibraryInfo>
#include <QTranslator>

bool LoadLocaleCatalogue(QTranslator* translator, const QString& locale) {
  bool found = translator->load(":/value/" + locale);
  if (!found) translator->load(":/value/en_US.qm");
  return found;
}

bool LoadLocaleCatalogues(QTranslator* client, QTranslator* qt, const QString& locale) {
  const bool found = LoadLocaleCatalogue(client, locale);
  // Missing (Debian's qttranslations5-l10n not installed): Qt's words stay
  // English, as they were.
  if (found) qt->load("qt_" + locale, QLibraryInfo::location(QLibraryInfo::TranslationsPath));
  return found;
}
