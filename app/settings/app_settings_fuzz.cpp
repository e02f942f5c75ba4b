// Reads arbitrary bytes as the settings file (through a file, as the
// application reads it, with an empty environment) and checks the values
// that come out against what the reader promises.
//
// Every input is written to the same name, in a folder of the process's own
// (removed at exit): nothing a run leaves behind grows with the number of
// inputs, so libFuzzer goes on checking each input for leaks.
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/settings/app_settings.h"
#include "testing/temp_dir/temp_dir.h"

namespace {

// Replaces the file with one holding the input (a new file: rewriting one in
// place makes the file system flush it at every close); false on failure.
bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && size > 0) {
    ssize_t n = write(fd, data, size);
    ok = n > 0;
    if (ok) {
      data += n;
      size -= static_cast<size_t>(n);
    }
  }
  close(fd);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testing_temp::TempDir dir("beamora_settings_fuzz_");
  static const std::string path = dir.Join("beamora.conf");
  if (!dir.ok() || !WriteInput(path, data, size)) abort();
  const AppSettings s = LoadAppSettingsFrom(QFile::decodeName(path.c_str()), QProcessEnvironment(), false);
  if (s.log.min_level != 0 && s.log.min_level != 2) abort();
  for (const QString& v : {s.doc.coffer_token_api, s.doc.vdx_app_key, s.doc.coffer_app_secret, s.log.dir}) {
    if (v != v.trimmed()) abort();
  }
  return 0;
}
