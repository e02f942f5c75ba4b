// The update check's feed reading, version order, feed address, and a check
// that reaches no server (loopback, closed port) staying silent.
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

TEST(UpdateFeedTest, NewestVersionOfTheFeed) {
  struct Case {
    const char* name;
    const char* feed;
    const char* newest;
  } cases[] = {
      {"enclosure attributes",
       "<rss xmlns:sparkle=\"x\"><channel>"
       "<item><enclosure url=\"u\" sparkle:version=\"130\" sparkle:shortVersionString=\"1.3.0\"/></item>"
       "<item><enclosure url=\"u\" sparkle:version=\"1310\" sparkle:shortVersionString=\"1.10.2\"/></item>"
       "<item><enclosure url=\"u\" sparkle:version=\"140\" sparkle:shortVersionString=\"1.4.0\"/></item>"
       "</channel></rss>",
       "1.10.2"},
      {"elements and build numbers only",
       "<rss xmlns:sparkle=\"x\"><channel><item><sparkle:version> 1.3.1 </sparkle:version></item></channel></rss>",
       "1.3.1"},
      {"no items", "<rss><channel></channel></rss>", ""},
      {"not xml", "<html><body>maintenance", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QString(c.newest), NewestFeedVersion(c.feed));
  }
}

TEST(UpdateFeedTest, VersionsCompareByNumber) {
  EXPECT_GT(CompareVersions("1.10.0", "1.9"), 0);
  EXPECT_LT(CompareVersions("1.3.0", "V1.3.1"), 0);
  EXPECT_EQ(0, CompareVersions("1.3", "v1.3.0"));
}

TEST(UpdateFeedTest, FeedUrlIsHttpsOnTheUpdateHost) {
  EXPECT_EQ(QString("https://updates.example.org/plugin/mac_qz_sparkle.xml"),
            UpdateFeedUrl("updates.example.org").toString());
  for (const char* bad : {"", "evil.org/x?", "user@host", "host:8080", "a b"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(UpdateFeedUrl(bad).isEmpty());
  }
}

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
