#include "app/update_feed/update_feed.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QStringList>
#include <QXmlStreamReader>

namespace {

const char kFeedPath[] = "/plugin/mac_qz_sparkle.xml";
// Longest version text taken. Feeds write versions in a few dozen
// characters at most ("1.3.1.2015100112", "1.4.0+build.7", "V1.4.0 (140)");
// a longer text is none, so that a huge one can neither fill the notice nor
// cost a long comparison.
const int kMaxVersionChars = 64;

// Characters that would make the notice read other than the feed's version:
// controls (a line break among them), line and paragraph separators, and the
// bidirectional formatting characters that reorder what follows them. No
// version form holds any.
bool UnshownChar(QChar c) {
  const ushort u = c.unicode();
  return c.category() == QChar::Other_Control || u == 0x2028 || u == 0x2029 || u == 0x061C || u == 0x200E ||
         u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

// The feed's text with those characters left out and without white space
// around it.
QString ShownText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (!UnshownChar(c)) out.append(c);
  }
  return out.trimmed();
}

}  // namespace

bool IsVersionText(const QString& version) { return !version.isEmpty() && version.size() <= kMaxVersionChars; }

QString NewestFeedVersion(const QByteArray& feed) {
  QXmlStreamReader xml(feed);
  QString newest;
  QString item_short;
  QString item_build;
  auto take = [&](const QString& v) {
    if (IsVersionText(v) && (newest.isEmpty() || CompareVersions(v, newest) > 0)) newest = v;
  };
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      const QStringRef name = xml.qualifiedName();
      if (name == QLatin1String("item")) {
        item_short.clear();
        item_build.clear();
      } else if (name == QLatin1String("enclosure")) {
        QXmlStreamAttributes attrs = xml.attributes();
        for (const QXmlStreamAttribute& a : attrs) {
          if (a.qualifiedName() == QLatin1String("sparkle:shortVersionString")) {
            item_short = ShownText(a.value().toString());
          }
          if (a.qualifiedName() == QLatin1String("sparkle:version")) item_build = ShownText(a.value().toString());
        }
      } else if (name == QLatin1String("sparkle:shortVersionString")) {
        item_short = ShownText(xml.readElementText());
      } else if (name == QLatin1String("sparkle:version")) {
        item_build = ShownText(xml.readElementText());
      }
    } else if (xml.isEndElement() && xml.qualifiedName() == QLatin1String("item")) {
      // The short version is the one the product shows; a build version
      // stands in when the item has no usable short one.
      take(IsVersionText(item_short) ? item_short : item_build);
    }
  }
  if (xml.hasError()) return QString();
  return newest;
}

int CompareVersions(const QString& a, const QString& b) {
  // White space around the number, and after a leading "V", is no part of it.
  auto parts = [](QString v) {
    v = v.trimmed();
    if (v.startsWith('V') || v.startsWith('v')) v = v.mid(1).trimmed();
    return v.split('.');
  };
  // A part's leading digits: "1 (131)", "1-beta" and "1b1" read as 1.
  auto number = [](const QString& part) {
    int digits = 0;
    while (digits < part.size() && part[digits] >= QLatin1Char('0') && part[digits] <= QLatin1Char('9')) ++digits;
    return part.left(digits).toLongLong();
  };
  QStringList pa = parts(a);
  QStringList pb = parts(b);
  for (int i = 0; i < qMax(pa.size(), pb.size()); ++i) {
    qlonglong x = i < pa.size() ? number(pa[i]) : 0;
    qlonglong y = i < pb.size() ? number(pb[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

namespace {

// A DNS name (ASCII labels of letters, digits and '-', names outside ASCII in
// their punycode form), a dotted IPv4 address, or a bracketed IPv6 address.
// Qt's host parser reads freed memory on some malformed hosts (a lone ']',
// characters outside ASCII), so nothing else ever reaches it.
bool IsPlainHost(const QString& host) {
  if (host.size() > 253) return false;
  if (host.startsWith('[')) {
    if (host.size() < 3 || !host.endsWith(']')) return false;
    const QString inner = host.mid(1, host.size() - 2);
    for (const QChar c : inner) {
      if (c.unicode() > 0x7f) return false;
    }
    in6_addr address;
    return inet_pton(AF_INET6, inner.toLatin1().constData(), &address) == 1;
  }
  const QStringList labels = host.split('.');
  for (const QString& label : labels) {
    if (label.isEmpty() || label.size() > 63 || label.startsWith('-') || label.endsWith('-')) return false;
    for (const QChar c : label) {
      const ushort u = c.unicode();
      const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
      if (!allowed) return false;
    }
  }
  return true;
}

}  // namespace

QUrl UpdateFeedUrl(const QString& host) {
  if (host.isEmpty() || !IsPlainHost(host)) return QUrl();
  QUrl url;
  url.setScheme("https");
  url.setHost(host, QUrl::StrictMode);
  url.setPath(kFeedPath);
  // A host with a path, user or port spliced in is no host.
  if (!url.isValid() || url.host().isEmpty()) return QUrl();
  return url;
}
