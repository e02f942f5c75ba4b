#include "app/settings/app_settings.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app/log4z/log4z.h"
#include "testing/watchdog/finish_within.h"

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

TEST(AppSettingsTest, UpdateHostFromTheEnvironmentElseTheFilesTopLevel) {
  struct Case {
    const char* name;
    const char* text;
    const char* env;  // UPDATE_HOST, or null for none
    const char* host;
  } cases[] = {
      {"top level", "UPDATE_HOST= updates.example.org \n[doc_services]\nUPDATE_HOST=other\n", nullptr,
       "updates.example.org"},
      {"general group", "[log]\nUPDATE_HOST=other\n[General]\nUPDATE_HOST=\"u.example.org\"\n", nullptr,
       "u.example.org"},
      {"stored variant", "UPDATE_HOST=@Variant(\\0\\0\\0\\N10__cxxabivx7f)\n", nullptr,
       "@Variant(\\0\\0\\0\\N10__cxxabivx7f)"},
      {"none", "[doc_services]\nUPDATE_HOST=other\n", nullptr, ""},
      {"environment wins", "UPDATE_HOST=file.example.org\n", " updates.example.org ", "updates.example.org"},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir.path() + "/" + c.name + ".conf";
    Write(file, c.text);
    QProcessEnvironment env;
    if (c.env != nullptr) env.insert("UPDATE_HOST", c.env);
    EXPECT_EQ(QString(c.host), LoadAppSettingsFrom(file, env, false).update_host);
  }
}

// What the reader tells the application log, line by line.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ILog4zManager::GetInstance()->SetSinkForTesting([this](int level, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(level == LOG_LEVEL_WARN ? text : "(not a warning) " + text);
    });
  }
  void TearDown() override { ILog4zManager::GetInstance()->SetSinkForTesting(nullptr); }

  std::vector<std::string> TakeLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    lines.swap(lines_);
    return lines;
  }

  // The settings of `file` with an environment that sets one value; the read
  // must not hang on what is at the name.
  AppSettings Load(const QString& file) {
    QProcessEnvironment env;
    env.insert("COFFER_TEST_APP_KEY", "fromtheenvi");
    AppSettings s;
    testing_watchdog::FinishWithin(std::chrono::seconds(60), "the settings read",
                                   [&] { s = LoadAppSettingsFrom(file, env, false); });
    return s;
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A settings file that holds values for every source of them.
const char kValues[] =
    "UPDATE_HOST=file.example.org\n"
    "[doc_services]\nCOFFER_TEST_APP_KEY=fromthefile\nCOFFER_TEST_APP_SECRET=from-file\n";

// Whatever is at the settings file's name, the read ends at once: only a
// regular file up to 1 MiB is read. Anything else is told on the application
// log with the file and the reason, and the settings come from the
// environment and the built-in values alone. A FIFO blocked the start for
// good, a link to /dev/zero read without end, a 2 MiB file was read whole
// and nothing was told of a file that could not be read.
TEST_F(SettingsFileTest, OnlyARegularFileOfBoundedSizeIsRead) {
  struct Case {
    const char* name;
    // Puts something at `path` (in `dir`); false when that failed.
    bool (*make)(const QString& dir, const QString& path);
    const char* reason;  // null: read, nothing told
  } cases[] = {
      {"FIFO", [](const QString&, const QString& path) { return mkfifo(QFile::encodeName(path), 0600) == 0; },
       "not a regular file"},
      {"link to /dev/zero",
       [](const QString&, const QString& path) { return symlink("/dev/zero", QFile::encodeName(path)) == 0; },
       "not a regular file"},
      {"folder", [](const QString&, const QString& path) { return mkdir(QFile::encodeName(path), 0700) == 0; },
       "not a regular file"},
      {"2 MiB file",
       [](const QString&, const QString& path) {
         QFile f(path);
         return f.open(QIODevice::WriteOnly) && f.write(kValues) > 0 &&
                f.write(QByteArray(2 << 20, '#')) == (2 << 20);
       },
       "larger than 1048576 bytes"},
      {"link loop",
       [](const QString&, const QString& path) { return symlink(QFile::encodeName(path), QFile::encodeName(path)) == 0; },
       "Too many levels of symbolic links"},
      {"missing", [](const QString&, const QString&) { return true; }, nullptr},
      {"file of 1 MiB exactly",
       [](const QString&, const QString& path) {
         QFile f(path);
         return f.open(QIODevice::WriteOnly) && f.write(QByteArray((1 << 20) - int(sizeof(kValues)), '#')) > 0 &&
                f.write("\n") == 1 && f.write(kValues) > 0 && f.size() == (1 << 20);
       },
       nullptr},
      {"link to a regular file",
       [](const QString& dir, const QString& path) {
         QFile f(dir + "/target");
         return f.open(QIODevice::WriteOnly) && f.write(kValues) > 0 &&
                symlink(QFile::encodeName(dir + "/target"), QFile::encodeName(path)) == 0;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.path() + "/beamora.conf";
    ASSERT_TRUE(c.make(dir.path(), path));
    TakeLines();
    const AppSettings s = Load(path);
    const std::vector<std::string> lines = TakeLines();
    if (c.reason == nullptr) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      if (QFile::exists(path)) {
        EXPECT_EQ("file.example.org", s.update_host);
        EXPECT_EQ("from-file", s.doc.coffer_app_secret);
      }
    } else {
      const std::string told =
          "settings file \"" + QFile::encodeName(path).toStdString() + "\" not read: " + c.reason + ";";
      EXPECT_EQ(1u, lines.size());
      if (!lines.empty()) {
        EXPECT_NE(std::string::npos, lines[0].find(told)) << lines[0];
      }
      EXPECT_EQ("", s.update_host);
      EXPECT_EQ("", s.doc.coffer_app_secret);
    }
    EXPECT_EQ("fromtheenvi", s.doc.coffer_app_key);  // the environment wins in every case
    EXPECT_EQ("beamora", s.doc.vdx_app_name);
  }
}

// A file its reader may not open: told with the reason, and the settings come
// from the environment. Root reads any file whatever its mode, so as root the
// read runs in a child that has become the unprivileged user "nobody" (65534),
// which sends back the lines told and the secret it got.
TEST_F(SettingsFileTest, AFileThatMayNotBeReadIsTold) {
  QTemporaryDir dir;
  ASSERT_EQ(0, chmod(QFile::encodeName(dir.path()), 0711));  // the folder may be passed, not the file read
  const QString path = dir.path() + "/beamora.conf";
  Write(path, kValues);
  ASSERT_EQ(0, chmod(QFile::encodeName(path), geteuid() == 0 ? 0600 : 0));

  std::vector<std::string> lines;
  QString secret;
  if (geteuid() != 0) {
    secret = Load(path).doc.coffer_app_secret;
    lines = TakeLines();
  } else {
    int out[2];
    ASSERT_EQ(0, pipe(out));
    const pid_t pid = fork();
    ASSERT_LE(0, pid);
    if (pid == 0) {
      close(out[0]);
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      std::string report = Load(path).doc.coffer_app_secret.toStdString() + "\n";
      for (const std::string& line : TakeLines()) report += line + "\n";
      const bool sent = write(out[1], report.data(), report.size()) == ssize_t(report.size());
      _exit(sent ? 0 : 3);
    }
    close(out[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof(buf))) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      ASSERT_LT(0, n);
      report.append(buf, size_t(n));
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    size_t at = report.find('\n');
    secret = QString::fromStdString(report.substr(0, at));
    for (size_t next; (next = report.find('\n', at + 1)) != std::string::npos; at = next) {
      lines.push_back(report.substr(at + 1, next - at - 1));
    }
  }
  ASSERT_EQ(1u, lines.size());
  const std::string told = "settings file \"" + QFile::encodeName(path).toStdString() + "\" not read: Permission denied;";
  EXPECT_NE(std::string::npos, lines[0].find(told)) << lines[0];
  EXPECT_EQ("", secret);
}

}  // namespace
