// The update feed: the appcast's address on the update host, the newest
// version it lists, and the comparison of dotted versions.
//
// The feed comes from the network: any bytes are accepted, and a feed that is
// not well-formed XML gives no version. Qt Core only; stateless, any thread.
#ifndef APP_UPDATE_FEED_UPDATE_FEED_H_
#define APP_UPDATE_FEED_UPDATE_FEED_H_

#include <QByteArray>
#include <QString>
#include <QUrl>

// Newest version listed by an update feed (RSS items whose enclosure or item
// carries sparkle:shortVersionString or sparkle:version, the short one when
// it is a version text), without white space around it; empty when none.
// Control characters (line breaks among them), line and paragraph separators
// and bidirectional formatting characters are left out of the text before
// it is judged, so that the version shows as the text it is.
// Only a version text (IsVersionText) counts; its form is CompareVersions' to
// judge.
QString NewestFeedVersion(const QByteArray& feed);
// 1 to 64 characters: a longer text is no version.
bool IsVersionText(const QString& version);
// Numeric comparison of dotted versions ("1.10.0" > "1.9"); white space
// around the text, a leading "V" or "v" and white space after it are
// ignored, and a part is read by its leading digits ("1 (131)", "1-beta" and
// "1b1" read as 1; one without digits, or too large for a number, as 0).
// <0, 0, >0.
int CompareVersions(const QString& a, const QString& b);
// "https://<host>/plugin/mac_qz_sparkle.xml"; empty for an empty or unusable host.
QUrl UpdateFeedUrl(const QString& host);

#endif  // APP_UPDATE_FEED_UPDATE_FEED_H_
