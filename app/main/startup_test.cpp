// Which catalogue main() installs for a locale, and when it checks for
// updates. (The test binary's QApplication comes from auto_updater_test.cpp.)
#include "app/main/startup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>

#include "app/value/app_value.h"

namespace {

TEST(StartupTest, CatalogueOfTheLocaleOrEnglish) {
  InitAppValueResources();
  struct Case {
    const char* locale;
    bool found;  // and so an update check
    const char* disconnect;
  } cases[] = {
      {"zh_CN", true, "断开"},
      {"en_US", true, "Disconnect"},
      {"de_DE", false, "Disconnect"},
      {"en_GB", false, "Disconnect"},
      {"zh_TW", false, "Disconnect"},
      {"", false, "Disconnect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    QTranslator translator;
    EXPECT_EQ(c.found, LoadLocaleCatalogue(&translator, c.locale));
    EXPECT_EQ(QString::fromUtf8(c.disconnect), translator.translate("BrightcastDialog", "STRING_STOP_PROJECTION"));
  }
}

TEST(StartupTest, UpdateHostFromTheEnvironmentWins) {
  qputenv("UPDATE_HOST", " updates.example.org ");
  EXPECT_EQ(QString("updates.example.org"), UpdateHost());
  qunsetenv("UPDATE_HOST");
}

// The file's top level (keys before any group, or of "[General]") holds the
// host, as plain text: a stored-variant value in Qt's form ended the process.
TEST(StartupTest, UpdateHostFromTheSettingsFile) {
  struct Case {
    const char* name;
    const char* text;
    const char* host;
  } cases[] = {
      {"top level", "UPDATE_HOST= updates.example.org \n[doc_services]\nUPDATE_HOST=other\n", "updates.example.org"},
      {"general group", "[log]\nUPDATE_HOST=other\n[General]\nUPDATE_HOST=\"u.example.org\"\n", "u.example.org"},
      {"stored variant", "UPDATE_HOST=@Variant(\\0\\0\\0\\N10__cxxabivx7f)\n", "@Variant(\\0\\0\\0\\N10__cxxabivx7f)"},
      {"none", "[doc_services]\nUPDATE_HOST=other\n", ""},
  };
  qunsetenv("UPDATE_HOST");
  const bool had_config_home = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  const QByteArray config_home = qgetenv("XDG_CONFIG_HOME");
  QTemporaryDir dir;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
  ASSERT_TRUE(QDir().mkpath(dir.path() + "/beamora"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile file(dir.path() + "/beamora/beamora.conf");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.text);
    file.close();
    EXPECT_EQ(QString(c.host), UpdateHost());
  }
  if (had_config_home) {
    qputenv("XDG_CONFIG_HOME", config_home);
  } else {
    qunsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
