// Settings read once at start: the document services' endpoints, names and
// keys, the application log's folder and level, and the update host.
//
// Source: "<user config folder>/beamora/beamora.conf" (Qt's generic config
// location, i.e. $XDG_CONFIG_HOME or ~/.config), whose values are plain text
// (format: settings_file.h), then environment variables of the same names,
// which win. When the file is missing a template with empty values is
// created with mode 0600 (it will hold secrets). A file that is there but
// cannot be read (not a regular file, too large, no access) is reported on
// the application log and gives no values. The two secrets,
// VDX_TEST_APP_KEY and COFFER_TEST_APP_SECRET, have no built-in value and
// are never logged or shown.
//
// Plain values; load on the UI thread, then copy freely.
#ifndef APP_SETTINGS_APP_SETTINGS_H_
#define APP_SETTINGS_APP_SETTINGS_H_

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct DocServiceSettings {
  QString coffer_token_api;      // COFFER_TOKEN_HTTP_GET_API, ends with "?"
  QString coffer_file_api;       // COFFER_FILE_ID_HTTP_POST_API
  QString vdx_get_file_url_api;  // VDX_GET_FILE_URL_TEST_HTTP_GET_API, ends with "?"
  QString vdx_view_doc_api;      // VDX_VIEW_DOC_TEST_HTTP_GET_API, ends with "?"
  QString vdx_app_name = "beamora";  // VDX_TEST_APP_NAME
  QString vdx_app_key;           // VDX_TEST_APP_KEY (secret)
  QString coffer_app_key;        // COFFER_TEST_APP_KEY
  QString coffer_app_secret;     // COFFER_TEST_APP_SECRET (secret)
  int request_timeout_ms = 60000;  // per request; not a user setting

  // Names of the settings an upload (token + file) or the viewer links need
  // that are empty.
  QStringList MissingForUpload() const;
  QStringList MissingForViewUrls() const;
};

struct AppLogSettings {
  QString dir;          // APP_LOG_DIR; empty: the platform's shared folder
  int min_level = 0;    // APP_LOG_LEVEL: "debug" (0) or "warning" (2)
};

struct AppSettings {
  DocServiceSettings doc;
  AppLogSettings log;
  QString update_host;  // UPDATE_HOST, at the file's top level; empty: none
  QString file;  // the settings file that was read (or created)
};

// Reads the file at its usual place, then the process environment.
AppSettings LoadAppSettings();
// Reads `file` (created as a template when missing and `create` is set),
// then `env`.
AppSettings LoadAppSettingsFrom(const QString& file, const QProcessEnvironment& env, bool create);
// "<generic config location>/beamora/beamora.conf".
QString DefaultAppSettingsFile();

#endif  // APP_SETTINGS_APP_SETTINGS_H_
