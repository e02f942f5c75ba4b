// The conference dialog offscreen: what its inputs become, and that without a
// session facade its buttons and close do nothing.
#include "app/vc_control/vc_control_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstring>
#include <string>

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "app_vc_control_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

void Set(VcControlDialog* d, const char* name, const QString& text) { d->findChild<QLineEdit*>(name)->setText(text); }

TEST(VcControlDialogTest, InputsFillTheirFieldsOrAreRefusedWhenTooLong) {
  VcControlDialog dialog;
  struct Case {
    const char* phone;
    bool fits;
  } cases[] = {
      {"", true},
      {"123456789", true},
      {"1234567890", false},
      {"010123456789", false},
      {"座机号", true},     // 9 bytes of UTF-8
      {"座机号1", false},   // 10 bytes
  };
  Set(&dialog, "verf_code", "ABCDE");
  Set(&dialog, "peer_id", "8001");
  Set(&dialog, "phone_number_2", "021555566");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phone);
    Set(&dialog, "phone_number_1", QString::fromUtf8(c.phone));
    P2PVccClientSettings s;
    std::memset(&s, 0x7f, sizeof(s));
    ASSERT_EQ(c.fits, dialog.fillSettings(&s));
    if (!c.fits) continue;
    EXPECT_STREQ("ABCDE", s.verf_code);
    EXPECT_STREQ("8001", s.peer_id);
    EXPECT_STREQ(c.phone, s.phone_number_1);
    EXPECT_STREQ("021555566", s.phone_number_2);
  }
}

TEST(VcControlDialogTest, WithoutAFacadeButtonsAndCloseSendNothing) {
  VcControlDialog dialog;
  dialog.show();
  EXPECT_EQ(QSize(600, 400), dialog.size());
  QTest::mouseClick(dialog.findChild<QPushButton*>("start"), Qt::LeftButton);
  QTest::mouseClick(dialog.findChild<QPushButton*>("stop"), Qt::LeftButton);
  EXPECT_TRUE(dialog.close());
}

}  // namespace
