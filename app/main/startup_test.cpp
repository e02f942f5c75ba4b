// Which catalogues main() installs for a locale, and when it checks for
// updates. (The test binary's QApplication comes from auto_updater_test.cpp.)
#include "app/main/startup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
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

// Qt's own words (its file dialog's, its standard buttons') are in the
// language the client speaks: Chinese under zh_CN, where they were English
// beside the Chinese window, and English wherever the client is English,
// also for a locale Qt itself has words for (de_DE, zh_TW). Needs Debian's
// qttranslations5-l10n.
TEST(StartupTest, QtSpeaksTheClientsLanguage) {
  InitAppValueResources();
  struct Case {
    const char* locale;
    bool found;
    const char* normal;  // a text of the client's
    const char* look_in;
    const char* open;
    const char* cancel;
  } cases[] = {
      {"zh_CN", true, "桌面投屏", "查找范围：", "打开(&O)", "取消"},
      {"en_US", true, "Desktop", "Look in:", "&Open", "Cancel"},
      {"de_DE", false, "Desktop", "Look in:", "&Open", "Cancel"},
      {"zh_TW", false, "Desktop", "Look in:", "&Open", "Cancel"},
      {"", false, "Desktop", "Look in:", "&Open", "Cancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    QTranslator client;
    QTranslator qt;
    EXPECT_EQ(c.found, LoadLocaleCatalogues(&client, &qt, c.locale));
    QCoreApplication::installTranslator(&qt);
    QCoreApplication::installTranslator(&client);
    auto translated = [](const char* context, const char* text) {
      return QCoreApplication::translate(context, text).toStdString();
    };
    EXPECT_EQ(c.look_in, translated("QFileDialog", "Look in:"));
    EXPECT_EQ(c.open, translated("QFileDialog", "&Open"));
    EXPECT_EQ(c.cancel, translated("QPlatformTheme", "Cancel"));
    EXPECT_EQ(c.normal, translated("BrightcastDialog", "STRING_NORMAL"));
    QCoreApplication::removeTranslator(&client);
    QCoreApplication::removeTranslator(&qt);
  }
}

}  // namespace
