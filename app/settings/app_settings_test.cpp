#include "app/settings/app_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

namespace {

void Write(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

TEST(AppSettingsTest, MissingFileBecomesA0600TemplateAndEverythingIsMissing) {
  QTemporaryDir dir;
  QString file = dir.path() + "/beamora/beamora.conf";
  AppSettings s = LoadAppSettingsFrom(file, QProcessEnvironment(), true);
  ASSERT_TRUE(QFile::exists(file));
  struct stat st;
  ASSERT_EQ(0, stat(QFile::encodeName(file).constData(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ("beamora", s.doc.vdx_app_name);
  EXPECT_EQ(QStringList({"COFFER_TOKEN_HTTP_GET_API", "COFFER_FILE_ID_HTTP_POST_API", "COFFER_TEST_APP_KEY",
                         "COFFER_TEST_APP_SECRET"}),
            s.doc.MissingForUpload());
  EXPECT_EQ(QStringList({"VDX_GET_FILE_URL_TEST_HTTP_GET_API", "VDX_VIEW_DOC_TEST_HTTP_GET_API", "VDX_TEST_APP_KEY"}),
            s.doc.MissingForViewUrls());
  EXPECT_EQ(60000, s.doc.request_timeout_ms);

  // An existing file is never rewritten.
  Write(file, "[doc_services]\nCOFFER_TEST_APP_KEY=abcdefghijk\n");
  s = LoadAppSettingsFrom(file, QProcessEnvironment(), true);
  EXPECT_EQ("abcdefghijk", s.doc.coffer_app_key);
}

TEST(AppSettingsTest, FileThenEnvironmentWins) {
  QTemporaryDir dir;
  QString file = dir.path() + "/beamora.conf";
  Write(file,
        "[doc_services]\n"
        "COFFER_TOKEN_HTTP_GET_API=\"https://api.example.test/rest/1.0/token?\"\n"
        "COFFER_FILE_ID_HTTP_POST_API=https://up.example.test/rest/1.0/file\n"
        "VDX_GET_FILE_URL_TEST_HTTP_GET_API=\"http://vdx.example.test/getPreviewUrl?\"\n"
        "COFFER_TEST_APP_KEY=abcdefghijk\n"
        "COFFER_TEST_APP_SECRET=from-file\n"
        "VDX_TEST_APP_KEY=1234567890123\n"
        "[log]\nAPP_LOG_DIR=/tmp/x\nAPP_LOG_LEVEL=warning\n");
  QProcessEnvironment env;
  env.insert("COFFER_TEST_APP_SECRET", "0123456789abcdef0123456789abcdef");
  env.insert("APP_LOG_LEVEL", "debug");
  AppSettings s = LoadAppSettingsFrom(file, env, false);
  EXPECT_EQ("https://api.example.test/rest/1.0/token?", s.doc.coffer_token_api);
  EXPECT_EQ("https://up.example.test/rest/1.0/file", s.doc.coffer_file_api);
  EXPECT_EQ("0123456789abcdef0123456789abcdef", s.doc.coffer_app_secret);
  EXPECT_EQ("http://vdx.example.test/viewDoc?", s.doc.vdx_view_doc_api);  // same host by default
  EXPECT_TRUE(s.doc.MissingForUpload().isEmpty());
  EXPECT_TRUE(s.doc.MissingForViewUrls().isEmpty());
  EXPECT_EQ("/tmp/x", s.log.dir);
  EXPECT_EQ(0, s.log.min_level);
}

// What the file's text gives, one file per case. Values are plain text: a
// value of Qt's stored-variant form ended the process (its decoding asked for
// an impossible allocation), a list became an empty value and "@@" lost an
// "@".
TEST(AppSettingsTest, FileValuesArePlainText) {
  struct Case {
    const char* name;
    const char* text;
    const char* key;  // of [doc_services]
    const char* value;
  } cases[] = {
      {"stored variant", "[doc_services]\nCOFFER_TEST_APP_KEY=@Variant(\\0\\0\\0\\N10__cxxabivx7f)\n",
       "COFFER_TEST_APP_KEY", "@Variant(\\0\\0\\0\\N10__cxxabivx7f)"},
      {"byte array form", "[doc_services]\nCOFFER_TEST_APP_KEY=@ByteArray(abc)\n", "COFFER_TEST_APP_KEY",
       "@ByteArray(abc)"},
      {"commas", "[doc_services]\nCOFFER_TEST_APP_SECRET=a,b,c\n", "COFFER_TEST_APP_SECRET", "a,b,c"},
      {"double at", "[doc_services]\nVDX_TEST_APP_KEY=@@key\n", "VDX_TEST_APP_KEY", "@@key"},
      {"utf-8", "[doc_services]\nVDX_TEST_APP_NAME=caf\xc3\xa9\n", "VDX_TEST_APP_NAME", "caf\xc3\xa9"},
      {"quoted, escapes", "[doc_services]\nVDX_TEST_APP_KEY=  \"a;b \\\"c\\\" \\\\d\"  \n", "VDX_TEST_APP_KEY",
       "a;b \"c\" \\d"},
      {"comment after a value", "[doc_services]\nCOFFER_TEST_APP_KEY=abc ; old: xyz\n", "COFFER_TEST_APP_KEY", "abc"},
      {"comment lines, CRLF", "; c\r\n[doc_services]\r\n# COFFER_TEST_APP_KEY=no\r\nCOFFER_TEST_APP_KEY=yes\r\n",
       "COFFER_TEST_APP_KEY", "yes"},
      {"other group", "[doc_services]\nCOFFER_TEST_APP_KEY=yes\n[log]\nCOFFER_TEST_APP_KEY=no\n", "COFFER_TEST_APP_KEY",
       "yes"},
      {"missing keeps the default", "[doc_services]\nVDX_TEST_APP_KEY=k\n", "VDX_TEST_APP_NAME", "beamora"},
      {"empty value", "[doc_services]\nVDX_TEST_APP_NAME=\n", "VDX_TEST_APP_NAME", ""},
  };
  const QMap<QString, QString DocServiceSettings::*> fields = {
      {"COFFER_TEST_APP_KEY", &DocServiceSettings::coffer_app_key},
      {"COFFER_TEST_APP_SECRET", &DocServiceSettings::coffer_app_secret},
      {"VDX_TEST_APP_KEY", &DocServiceSettings::vdx_app_key},
      {"VDX_TEST_APP_NAME", &DocServiceSettings::vdx_app_name},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir.path() + "/" + c.name + ".conf";
    Write(file, c.text);
    const AppSettings s = LoadAppSettingsFrom(file, QProcessEnvironment(), false);
    EXPECT_EQ(QString::fromUtf8(c.value), s.doc.*fields.value(c.key));
  }
}

}  // namespace
