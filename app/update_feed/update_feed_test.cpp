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
