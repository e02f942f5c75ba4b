// Start-up helpers of beamora's main(). UI thread.
#ifndef APP_MAIN_STARTUP_H_
#define APP_MAIN_STARTUP_H_

#include <QString>

class QTranslator;

// Loads ":/value/<locale>" with the translator's usual search (".qm" first,
// then the name cut at its last "_" or "."); when that finds nothing, loads
// the English catalogue instead. True only when the locale's own catalogue
// was found (main() checks for updates only then).
bool LoadLocaleCatalogue(QTranslator* translator, const QString& locale);

// The catalogues main() installs: the client's into `client`, as
// LoadLocaleCatalogue does, and, only when that found the locale's own, Qt's
// catalogue for the locale into `qt` ("qt_<locale>" in Qt's translations
// folder: the words of Qt's own dialogs, the file dialog's among them), so
// that the window speaks one language. Where the client falls back to
// English, `qt` stays empty and Qt's dialogs stay English too. Returns what
// LoadLocaleCatalogue returns.
bool LoadLocaleCatalogues(QTranslator* client, QTranslator* qt, const QString& locale);

#endif  // APP_MAIN_STARTUP_H_
