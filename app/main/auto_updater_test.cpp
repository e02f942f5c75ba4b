// The update check: a check that reaches no server (loopback, closed port) or
// is not https stays silent.
#include "app/main/auto_updater.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTcpServer>

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "app_main_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

TEST(SharedUpdaterTest, UnreachableFeedTellsNothing) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  quint16 port = closed.serverPort();
  closed.close();

  SharedUpdater updater;
  int told = 0;
  updater.setNotifier([&](const QString&) { ++told; });
  QSignalSpy finished(&updater, &SharedUpdater::checkFinished);
  updater.setFeedURL(QUrl(QString("https://127.0.0.1:%1/plugin/mac_qz_sparkle.xml").arg(port)));
  updater.checkForUpdatesInBackground();
  EXPECT_TRUE(updater.checking());
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_EQ(0, told);
}

TEST(SharedUpdaterTest, PlainHttpFeedIsNotFetched) {
  SharedUpdater updater;
  updater.setFeedURL(QUrl("http://127.0.0.1:1/plugin/mac_qz_sparkle.xml"));
  updater.checkForUpdatesInBackground();
  EXPECT_FALSE(updater.checking());
}

}  // namespace
