// Which catalogue main() installs for a locale, and when it checks for
// updates. (The test binary's QApplication comes from auto_updater_test.cpp.)
#include "app/main/startup.h"

#include <gtest/gtest.h>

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

}  // namespace
