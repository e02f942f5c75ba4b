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

// Every form of version the comparison reads is taken, as an element or an
// attribute, short or build version: a newer one is the newest.
TEST(UpdateFeedTest, EveryFormOfANewerVersionIsTheNewest) {
  const QByteArray head = "<rss xmlns:sparkle=\"x\"><channel><item><sparkle:version>1.3.0</sparkle:version></item>";
  const char* const forms[] = {"V1.4.0",     "v1.4.0",        "1.4.0 (140)",      "1.4.0-beta", "1.4.0b1",
                               "1.4.0+build.7", "1.3.1.2015100112", "9999999999.0", "1.3.1",
                               "1.3.1 (131)",   "1.3.1-beta",       "1.4b1"};
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    EXPECT_GT(CompareVersions(form, "1.3.0"), 0);
    const QByteArray v(form);
    for (const QByteArray& item :
         {"<item><sparkle:version>" + v + "</sparkle:version></item>",
          "<item><sparkle:shortVersionString>" + v + "</sparkle:shortVersionString></item>",
          "<item><enclosure url=\"u\" sparkle:version=\"130\" sparkle:shortVersionString=\"" + v + "\"/></item>"}) {
      EXPECT_EQ(QString(form), NewestFeedVersion(head + item + "</channel></rss>"));
    }
  }
}

// White space before the number, also after a leading "V", and after it is
// not read: such a version compares as the number it holds, and the feed's
// newest is told without white space at its ends.
TEST(UpdateFeedTest, WhiteSpaceAroundTheNumberIsNotRead) {
  const QByteArray head = "<rss xmlns:sparkle=\"x\"><channel><item><sparkle:version>1.3.0</sparkle:version></item>";
  const char* const forms[] = {" 1.4.0", "\t1.4.0", "V 1.4.0", "v\t1.4.0", " V 1.4.0 ", "1.4.0\n", "\n 1.4.0 (140)"};
  for (const char* form : forms) {
    SCOPED_TRACE(testing::PrintToString(std::string(form)));
    EXPECT_GT(CompareVersions(form, "1.3.0"), 0);
    EXPECT_EQ(0, CompareVersions(form, "1.4.0"));
    const QByteArray v(form);
    for (const QByteArray& item :
         {"<item><sparkle:version>" + v + "</sparkle:version></item>",
          "<item><enclosure url=\"u\" sparkle:version=\"" + v + "\"/></item>",
          "<item><enclosure url=\"u\" sparkle:version=\"130\" sparkle:shortVersionString=\"" + v + "\"/></item>"}) {
      const QString newest = NewestFeedVersion(head + item + "</channel></rss>");
      EXPECT_EQ(0, CompareVersions(newest, "1.4.0")) << newest.toStdString();
      EXPECT_EQ(newest.trimmed(), newest);
    }
  }
}

// The only guard on a version text is its length: over 64 characters it is
// no version, however it is given; the item's build version stands in for a
// short one that long, and the other items still count.
TEST(UpdateFeedTest, VersionTextsOverSixtyFourCharactersAreNone) {
  const QByteArray huge(1000000, '9');
  const QByteArray at_bound = "2." + QByteArray(62, '0');
  const QByteArray past_bound = "2." + QByteArray(63, '0');
  const QByteArray head = "<rss xmlns:sparkle=\"x\"><channel>";
  const QByteArray newer = "<item><sparkle:version>1.4.0</sparkle:version></item>";
  struct Case {
    const char* name;
    QByteArray item;
    QString alone;       // the newest of a feed of this item alone
    QString beside_140;  // and of the item and an item of 1.4.0
  } cases[] = {
      {"64 characters", "<item><sparkle:version>" + at_bound + "</sparkle:version></item>", at_bound, at_bound},
      {"65 characters", "<item><sparkle:version>" + past_bound + "</sparkle:version></item>", "", "1.4.0"},
      {"1 MB attribute", "<item><enclosure url=\"u\" sparkle:shortVersionString=\"" + huge + "\"/></item>", "",
       "1.4.0"},
      {"1 MB element", "<item><sparkle:version>" + huge + "</sparkle:version></item>", "", "1.4.0"},
      {"1 MB of dotted parts",
       "<item><sparkle:version>2" + QByteArray(".0").repeated(500000) + "</sparkle:version></item>", "", "1.4.0"},
      {"1 MB short version, plain build version",
       "<item><enclosure url=\"u\" sparkle:version=\"1.3.5\" sparkle:shortVersionString=\"" + huge + "\"/></item>",
       "1.3.5", "1.4.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.alone, NewestFeedVersion(head + c.item + "</channel></rss>"));
    EXPECT_EQ(c.beside_140, NewestFeedVersion(head + c.item + newer + "</channel></rss>"));
  }
  EXPECT_TRUE(IsVersionText(QString(64, 'x')));
  EXPECT_FALSE(IsVersionText(QString(65, 'x')));
  EXPECT_FALSE(IsVersionText(QString()));
}

// Characters that would make the notice read other than a version (a line
// break that starts a second line of the feed's choosing, a mark that shows
// the rest backwards) are left out of the version, wherever they stand and
// however the version is given; what remains is judged as any version.
TEST(UpdateFeedTest, ControlSeparatorAndBidiCharactersAreLeftOut) {
  struct Case {
    const char* name;
    QString version;
    QString newest;
  } cases[] = {
      {"line feed", QString("9.9\nDownload the fix from http://evil.example/"),
       QString("9.9Download the fix from http://evil.example/")},
      {"carriage return", QString("9.9\r9.9"), QString("9.99.9")},
      {"tab inside", QString("V\t9.9"), QString("V9.9")},
      {"next line (U+0085)", QString::fromUtf16(u"9.9\u0085x"), QString("9.9x")},
      {"C1 control (U+009B)", QString::fromUtf16(u"9.9\u009B2J"), QString("9.92J")},
      {"line separator", QString::fromUtf16(u"9.9\u2028x"), QString("9.9x")},
      {"paragraph separator", QString::fromUtf16(u"9.9\u2029x"), QString("9.9x")},
      {"right-to-left override", QString::fromUtf16(u"\u202E9.9 txt.exe"), QString("9.9 txt.exe")},
      {"every embedding and override", QString::fromUtf16(u"9\u202A.\u202B9\u202C.\u202D1\u202E"), QString("9.9.1")},
      {"isolates", QString::fromUtf16(u"\u20669\u2067.\u20689\u2069"), QString("9.9")},
      {"marks", QString::fromUtf16(u"\u200E9.\u200F9\u061C"), QString("9.9")},
      {"nothing else", QString::fromUtf16(u"\u202E\u2028\u0085\u2066"), QString()},
      {"plain", QString("V1.4.0 (140)"), QString("V1.4.0 (140)")},
  };
  // XML cannot carry most C0 controls even as references: C1 ones and the
  // rest are written as they are, tab, line feed and carriage return as
  // references so the parser keeps them.
  auto escaped = [](const QString& v) {
    QString out;
    for (const QChar c : v) {
      out += c.unicode() < 0x20 ? QString("&#%1;").arg(c.unicode()) : QString(c);
    }
    return out.toUtf8();
  };
  const QByteArray head = "<rss xmlns:sparkle=\"x\"><channel>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray v = escaped(c.version);
    for (const QByteArray& item :
         {"<item><sparkle:version>" + v + "</sparkle:version></item>",
          "<item><sparkle:shortVersionString>" + v + "</sparkle:shortVersionString></item>",
          "<item><enclosure url=\"u\" sparkle:shortVersionString=\"" + v + "\"/></item>",
          "<item><enclosure url=\"u\" sparkle:version=\"" + v + "\"/></item>"}) {
      EXPECT_EQ(c.newest, NewestFeedVersion(head + item + "</channel></rss>")) << item.toStdString();
    }
  }
  // A short version of nothing else: the build version stands in.
  EXPECT_EQ(QString("1.4.0"), NewestFeedVersion(head +
                                                "<item><enclosure url=\"u\" sparkle:version=\"1.4.0\" "
                                                "sparkle:shortVersionString=\"\xE2\x80\xAE\xE2\x80\xA8\"/></item>"
                                                "</channel></rss>"));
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
