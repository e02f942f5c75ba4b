// The windows' font on this system: the given family and size, and where
// that family is missing, the installed Chinese font, which draws Latin and
// Chinese alike.
#include "app/ui_font/ui_font.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>

namespace {

TEST(UiFontTest, DrawsBothScriptsInOneFontOfTheGivenSize) {
  const QString family = QString::fromUtf8("微软雅黑");
  for (int pixels : {14, 15, 16, 20, 30}) {
    SCOPED_TRACE(pixels);
    const QFont font = UiFont(pixels);
    EXPECT_EQ(family, font.family());
    EXPECT_EQ(pixels, font.pixelSize());
    const QFontInfo info(font);
    if (!QFontDatabase().families().contains(family)) {
      EXPECT_EQ("WenQuanYi Micro Hei", info.family().toStdString()) << "is fonts-wqy-microhei installed?";
    }
    const QFontMetrics metrics(font);
    for (QChar c : QString::fromUtf8("Document Projection+文档投屏魔盒光桥已选择")) {
      EXPECT_TRUE(metrics.inFont(c)) << QString(c).toStdString();
    }
  }
}

// The document window's loading text is drawn centred in a box 330 pixels
// wide at 30 pixels; its widest form (the key of an untranslated text and a
// percentage below 80) fits. The system's default font made it 333 pixels.
TEST(UiFontTest, LoadingTextFitsItsBox) {
  const QFontMetrics metrics(UiFont(30));
  for (int percent : {0, 7, 79}) {
    SCOPED_TRACE(percent);
    EXPECT_LE(metrics.horizontalAdvance("STRING_LAODING" + QString::number(percent) + "%"), 330);
  }
}

}  // namespace

// Fonts need a GUI application, here without a screen.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
