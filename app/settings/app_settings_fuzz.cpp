// Reads arbitrary bytes as the settings file (through a file of its own, as
// the application reads it, with an empty environment) and checks the values
// that come out against what the reader promises.
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>
#include <cstdint>
#include <cstdlib>

#include "app/settings/app_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A new name for every input: the settings reader caches files by name.
  static long serial = 0;
  const QString file = QString("/tmp/beamora_settings_fuzz_%1_%2.conf").arg(getpid()).arg(serial++);
  {
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return 0;
    out.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  const AppSettings s = LoadAppSettingsFrom(file, QProcessEnvironment(), false);
  QFile::remove(file);
  if (s.log.min_level != 0 && s.log.min_level != 2) abort();
  for (const QString& v : {s.doc.coffer_token_api, s.doc.vdx_app_key, s.doc.coffer_app_secret, s.log.dir}) {
    if (v != v.trimmed()) abort();
  }
  return 0;
}
