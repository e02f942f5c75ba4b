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

#endif  // APP_MAIN_STARTUP_H_
