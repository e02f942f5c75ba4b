// The conference dialog offscreen: what its inputs become, that a press and a
// release leave it shown, and its buttons and close against the simulated box,
// with and without a session facade.
#include "app/vc_control/vc_control_dialog.h"
// The session headers come before Qt's (its emit macro).
#include "kzpc/session/ds/p2p_ds_client_session_proxy.h"
#include "testing/session_callback/recording_session_callback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstring>
#include <memory>
#include <string>

#include "kzpc/kzpc_utils/verf_code.h"
#include "testing/loopback/loopback_net.h"
#include "testing/sim_box/sim_box_process.h"

namespace {

// Puts one QApplication around the whole run, then drives real VcControlDialog objects through
// their child widgets, found by object name, and through synthetic mouse events. The first two
// cases need nothing beyond the dialog. The last one runs the full path: a click in the dialog,
// the session proxy, the loopback net and a simulated box process whose output lines are searched
// for the messages that arrived. Widgets can exist only while the QApplication does, so the
// environment creates it before the first case and deletes it after the last.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Qt picks its platform plugin while QApplication is constructed, so setting this any later
    // would have no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to argc and the argv pointers for its whole life, so they are
    // static rather than locals of SetUp().
    static int argc = 1;
    static char name[] = "app_vc_control_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};
// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// environment and deletes it, so nothing here does.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// findChild() gives null for an unknown object name, so renaming an input in the dialog makes this
// crash rather than fail an expectation.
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
  // Nine bytes, the longest value that fits, so the second phone field is at its limit in each
  // case.
  Set(&dialog, "phone_number_2", "021555566");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phone);
    Set(&dialog, "phone_number_1", QString::fromUtf8(c.phone));
    P2PVccClientSettings s;
    // Filled with a non-zero byte so that the string comparisons pass only if fillSettings()
    // writes the terminators itself; a zeroed struct would hide a missing one.
    std::memset(&s, 0x7f, sizeof(s));
    ASSERT_EQ(c.fits, dialog.fillSettings(&s));
    if (!c.fits) continue;
    EXPECT_STREQ("ABCDE", s.verf_code);
    EXPECT_STREQ("8001", s.peer_id);
    EXPECT_STREQ(c.phone, s.phone_number_1);
    EXPECT_STREQ("021555566", s.phone_number_2);
  }
}

TEST(VcControlDialogTest, APressAndAReleaseLeaveTheDialogShownWithItsButtonHints) {
  const Qt::WindowFlags hints =
      Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint;
  struct Case {
    const char* name;
    Qt::WindowFlags lost;  // hints taken from the shown dialog before the press
  } cases[] = {
      {"as built", Qt::WindowFlags()},
      {"maximize hint lost", Qt::WindowMaximizeButtonHint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VcControlDialog dialog;
    dialog.show();
    if (c.lost != Qt::WindowFlags()) {
      // Changing the flags of a shown window hides it, hence the second show(). The check after
      // the release expects the hint removed here to be back.
      dialog.setWindowFlags(dialog.windowFlags() & ~c.lost);
      dialog.show();
    }
    ASSERT_TRUE(dialog.isVisible());
    // Press and release share one point with no move between them, so this is a plain click and
    // not a drag.
    QTest::mousePress(&dialog, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseRelease(&dialog, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(hints, dialog.windowFlags() & hints);
    EXPECT_EQ(QSize(600, 400), dialog.size());
  }
}

// Reports success for start and stop without touching a screen, so a conference can run where
// there is no desktop to capture.
class NullCapture : public DesktopCapture {
 public:
  int startDesktopCapture(const std::string*, int, int, int, const char*) override { return 0; }
  int stopDesktopCapture() override { return 0; }
};

// The buttons and the close against the simulated box on a loopback net of
// the case's own: nothing reaches the box until the dialog has a facade, then
// start and stop (and the close) carry the conference.
TEST(VcControlDialogTest, ButtonsAndCloseReachTheBoxOnlyThroughAFacade) {
  testing_loopback::LoopbackNet net;
  ASSERT_TRUE(net.ok());
  const std::string ip = net.Address(1);
  SimBoxProcess box(ip + ":11222", {});
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  char code[6] = {0};
  // The code typed into the dialog is computed from the box's own loopback address; the dialog is
  // given no address in any other form.
  ASSERT_EQ(0, kzpc_utils::get_verf_code_from_ip(ip.c_str(), code));

  VcControlDialog dialog;
  Set(&dialog, "verf_code", QString::fromLatin1(code));
  Set(&dialog, "peer_id", "8001");
  Set(&dialog, "phone_number_1", "021555566");
  dialog.show();
  QPushButton* start = dialog.findChild<QPushButton*>("start");
  QPushButton* stop = dialog.findChild<QPushButton*>("stop");

  // First round, without a facade: start, stop and close are all tried, and none may lead to a
  // connection.
  QTest::mouseClick(start, Qt::LeftButton);
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_TRUE(dialog.close());
  // Something that must not happen cannot be waited for, so a late connection gets 200 ms to show
  // up before the count is taken.
  usleep(200 * 1000);
  EXPECT_EQ(0, box.Count({"\"event\": \"connect\""})) << box.Dump();

  P2PDsClientSessionOptions options;
  options.log_file.clear();
  options.conference_pause_ms = 0;
  options.local_ip = [] { return std::string("127.9.9.9"); };
  options.capture_factory = [] { return std::unique_ptr<DesktopCapture>(new NullCapture); };
  // Declared before the proxy that holds its address, so it is destroyed after it.
  RecordingSessionCallback callback;
  P2PDsClientSessionProxy proxy(&callback, options);
  ASSERT_EQ(0, proxy.init());
  dialog.setP2PDsClientSessionProxy(&proxy);
  // close() only hid the dialog, so the same object and the button pointers found earlier serve
  // for the second round.
  dialog.show();
  const std::string request = "\"type\": 2329", stop_request = "\"type\": 2336";
  QTest::mouseClick(start, Qt::LeftButton);
  // Asserted, because indexing the first matching line below needs at least one match.
  ASSERT_TRUE(box.WaitFor({request})) << box.Dump();
  const std::string line = box.Lines({request})[0];
  for (const std::string& field : {std::string("\"peer_id\": \"8001\""), std::string("\"phone_number_1\": \"021555566\"")}) {
    EXPECT_NE(std::string::npos, line.find(field)) << line;
  }
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_TRUE(box.WaitFor({stop_request})) << box.Dump();
  QTest::mouseClick(start, Qt::LeftButton);
  // The box's lines accumulate, so the first start still matches here; asking for two matches is
  // what proves that the second start arrived.
  ASSERT_TRUE(box.WaitFor({request}, 2)) << box.Dump();
  // Stop is not clicked in this round, so the second stop request can come only from closing the
  // dialog.
  EXPECT_TRUE(dialog.close());
  EXPECT_TRUE(box.WaitFor({stop_request}, 2)) << box.Dump();
  EXPECT_EQ(0, proxy.terminate());
  EXPECT_TRUE(callback.Events().empty());
}

}  // namespace
