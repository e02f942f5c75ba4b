// Reading the update feed, the order of versions and the feed's address.
#include "app/update_feed/update_feed.h"

#include <gtest/gtest.h>

namespace {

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

// A version text that is no plain version is no update, however it is
// given; the other items of the feed still count.
TEST(UpdateFeedTest, VersionsThatAreNoPlainVersionAreNoUpdate) {
  const QByteArray huge(1000000, '9');
  const QByteArray items[] = {
      "<item><enclosure url=\"u\" sparkle:shortVersionString=\"" + huge + "\"/></item>",
      "<item><sparkle:version>" + huge + "</sparkle:version></item>",
      "<item><sparkle:version>2" + QByteArray(".0").repeated(500000) + "</sparkle:version></item>",
      "<item><sparkle:version>1." + QByteArray(40, '1') + "</sparkle:version></item>",
      "<item><sparkle:version>9999999999.0</sparkle:version></item>",
      "<item><sparkle:version>2.0-beta</sparkle:version></item>",
      "<item><sparkle:version>V9.0</sparkle:version></item>",
      "<item><sparkle:version>9..0</sparkle:version></item>",
      "<item><sparkle:version>9.0.</sparkle:version></item>",
      "<item><sparkle:version>&lt;b&gt;9&lt;/b&gt;</sparkle:version></item>",
  };
  for (const QByteArray& item : items) {
    SCOPED_TRACE(item.left(80).constData());
    const QByteArray head = "<rss xmlns:sparkle=\"x\"><channel>";
    EXPECT_EQ(QString(), NewestFeedVersion(head + item + "</channel></rss>"));
    EXPECT_EQ(QString("1.4.0"),
              NewestFeedVersion(head + item + "<item><sparkle:version>1.4.0</sparkle:version></item></channel></rss>"));
  }
  for (const char* plain : {"1", "1.3.0", "10.20.30.40", "123456789.0"}) {
    SCOPED_TRACE(plain);
    EXPECT_TRUE(IsPlainVersion(plain));
  }
  for (const char* odd : {"", ".", "1.", ".1", "1..2", "v1.0", "1.0 ", "1234567890", "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15"}) {
    SCOPED_TRACE(odd);
    EXPECT_FALSE(IsPlainVersion(odd));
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
  EXPECT_EQ(QString("https://127.0.0.1/plugin/mac_qz_sparkle.xml"), UpdateFeedUrl("127.0.0.1").toString());
  EXPECT_EQ(QString("https://xn--bcher-kva.example/plugin/mac_qz_sparkle.xml"),
            UpdateFeedUrl("xn--bcher-kva.example").toString());
  EXPECT_EQ(QString("https://[::1]/plugin/mac_qz_sparkle.xml"), UpdateFeedUrl("[::1]").toString());
  for (const char* bad : {"", "evil.org/x?", "user@host", "host:8080", "a b", "b\xc3\xbc" "cher.example",
                          "v1.\xef\xbf\xbd", "v1.]", "]", "[", "[]", "[zz]", "[::1", "::1", "a..b", ".a", "a.",
                          "-a.org", "a-.org"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(UpdateFeedUrl(bad).isEmpty());
  }
}

}  // namespace
