/*
 * Builds the application's settings in layers: built-in defaults, then the settings file, then
 * environment variables, each overriding the one before. A loading call may first put a template
 * on disk, then reads the file into a key/value map and walks one table that ties each
 * document-service name to its struct field. The viewer address is derived only after that walk,
 * since it depends on the merged values. The missing-setting checks work on the finished struct.
 */
#include "app/settings/app_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/settings/settings_file.h"

namespace {

// The one name serves as the key under doc_services in the file and as the environment variable,
// so a new row in the table covers both sources.
struct Field {
  const char* name;
  QString DocServiceSettings::*member;
};

const Field kFields[] = {
    {"COFFER_TOKEN_HTTP_GET_API", &DocServiceSettings::coffer_token_api},
    {"COFFER_FILE_ID_HTTP_POST_API", &DocServiceSettings::coffer_file_api},
    {"VDX_GET_FILE_URL_TEST_HTTP_GET_API", &DocServiceSettings::vdx_get_file_url_api},
    {"VDX_VIEW_DOC_TEST_HTTP_GET_API", &DocServiceSettings::vdx_view_doc_api},
    {"VDX_TEST_APP_NAME", &DocServiceSettings::vdx_app_name},
    {"VDX_TEST_APP_KEY", &DocServiceSettings::vdx_app_key},
    {"COFFER_TEST_APP_KEY", &DocServiceSettings::coffer_app_key},
    {"COFFER_TEST_APP_SECRET", &DocServiceSettings::coffer_app_secret},
};

const char kTemplate[] =
    "# Document services and application log. Environment variables of the\n"
    "# same names override these values. This file holds secrets: keep it 0600.\n"
    "[doc_services]\n"
    "COFFER_TOKEN_HTTP_GET_API=\n"
    "COFFER_FILE_ID_HTTP_POST_API=\n"
    "VDX_GET_FILE_URL_TEST_HTTP_GET_API=\n"
    "VDX_VIEW_DOC_TEST_HTTP_GET_API=\n"
    "VDX_TEST_APP_NAME=beamora\n"
    "VDX_TEST_APP_KEY=\n"
    "COFFER_TEST_APP_KEY=\n"
    "COFFER_TEST_APP_SECRET=\n"
    "\n"
    "[log]\n"
    "APP_LOG_DIR=\n"
    "APP_LOG_LEVEL=debug\n";

// Creates the template with mode 0600; never replaces an existing file.
void CreateTemplate(const QString& file) {
  QDir().mkpath(QFileInfo(file).absolutePath());
  QByteArray path = QFile::encodeName(file);
  // O_EXCL makes the open fail if another process created the file after the caller's existence
  // check, so its contents survive.
  int fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // The array's size counts the terminating NUL, which must not reach the file.
  size_t left = sizeof(kTemplate) - 1;
  const char* p = kTemplate;
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  close(fd);
}

// Unrecognised or empty text yields the fallback, so a typo keeps the level already in force; "
// Warn " gives 2.
int ParseLevel(const QString& text, int fallback) {
  QString t = text.trimmed().toLower();
  if (t == "debug" || t == "0") return 0;
  if (t == "warning" || t == "warn" || t == "2") return 2;
  return fallback;
}

}  // namespace

QStringList DocServiceSettings::MissingForUpload() const {
  QStringList missing;
  if (coffer_token_api.isEmpty()) missing << "COFFER_TOKEN_HTTP_GET_API";
  if (coffer_file_api.isEmpty()) missing << "COFFER_FILE_ID_HTTP_POST_API";
  if (coffer_app_key.isEmpty()) missing << "COFFER_TEST_APP_KEY";
  if (coffer_app_secret.isEmpty()) missing << "COFFER_TEST_APP_SECRET";
  return missing;
}

QStringList DocServiceSettings::MissingForViewUrls() const {
  QStringList missing;
  if (vdx_get_file_url_api.isEmpty()) missing << "VDX_GET_FILE_URL_TEST_HTTP_GET_API";
  if (vdx_view_doc_api.isEmpty()) missing << "VDX_VIEW_DOC_TEST_HTTP_GET_API";
  if (vdx_app_name.isEmpty()) missing << "VDX_TEST_APP_NAME";
  if (vdx_app_key.isEmpty()) missing << "VDX_TEST_APP_KEY";
  return missing;
}

QString DefaultAppSettingsFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/beamora/beamora.conf";
}

AppSettings LoadAppSettings() {
  return LoadAppSettingsFrom(DefaultAppSettingsFile(), QProcessEnvironment::systemEnvironment(), true);
}

AppSettings LoadAppSettingsFrom(const QString& file, const QProcessEnvironment& env, bool create) {
  AppSettings out;
  out.file = file;
  if (create && !QFileInfo::exists(file)) CreateTemplate(file);

  const SettingsValues ini = ReadSettingsFile(file);
  for (const Field& f : kFields) {
    QString& value = out.doc.*f.member;
    // The field's current value is the default: an absent key keeps "beamora" as the app name,
    // while a key present but empty clears it.
    value = ini.value(QString("doc_services/") + f.name, value).trimmed();
    // Presence decides, not content: a variable set to nothing blanks the file's value.
    if (env.contains(f.name)) value = env.value(f.name).trimmed();
  }

  // The viewer page lives on the view-token host unless told otherwise.
  if (out.doc.vdx_view_doc_api.isEmpty() && out.doc.vdx_get_file_url_api.endsWith("/getPreviewUrl?")) {
    out.doc.vdx_view_doc_api = out.doc.vdx_get_file_url_api;
    // sizeof counts the NUL, giving 15, so the replacement starts 14 characters before the end and
    // covers exactly those 14: ".../getPreviewUrl?" becomes ".../viewDoc?".
    out.doc.vdx_view_doc_api.replace(out.doc.vdx_view_doc_api.size() - int(sizeof("getPreviewUrl?")) + 1,
                                     int(sizeof("getPreviewUrl?")) - 1, "viewDoc?");
  }

  out.log.dir = ini.value("log/APP_LOG_DIR").trimmed();
  out.log.min_level = ParseLevel(ini.value("log/APP_LOG_LEVEL"), out.log.min_level);
  if (env.contains("APP_LOG_DIR")) out.log.dir = env.value("APP_LOG_DIR").trimmed();
  // The fallback here is the level the file gave, so with "warning" in the file and "loud" in the
  // environment the level stays 2.
  if (env.contains("APP_LOG_LEVEL")) out.log.min_level = ParseLevel(env.value("APP_LOG_LEVEL"), out.log.min_level);

  // Without a group prefix only a top-level key matches; one under doc_services is ignored.
  out.update_host = ini.value("UPDATE_HOST").trimmed();
  if (env.contains("UPDATE_HOST")) out.update_host = env.value("UPDATE_HOST").trimmed();
  return out;
}
