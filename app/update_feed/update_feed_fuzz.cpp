// Reads arbitrary bytes as an update feed, and compares the version found
// with versions cut from the same bytes: the order must be a consistent one.
#include <cstdint>
#include <cstdlib>

#include "app/update_feed/update_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray feed(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const QString newest = NewestFeedVersion(feed);
  const QString a = QString::fromUtf8(feed.left(static_cast<int>(size / 2)));
  const QString b = QString::fromUtf8(feed.mid(static_cast<int>(size / 2)));
  if (CompareVersions(a, a) != 0) abort();
  const int ab = CompareVersions(a, b);
  const int ba = CompareVersions(b, a);
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) abort();
  if (!newest.isEmpty() && CompareVersions(newest, newest) != 0) abort();
  // No line break, control or bidirectional-format character is shown.
  for (const QChar c : newest) {
    const ushort u = c.unicode();
    if (c.category() == QChar::Other_Control || u == 0x2028 || u == 0x2029 || u == 0x061C || u == 0x200E ||
        u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) {
      abort();
    }
  }
  UpdateFeedUrl(a);
  return 0;
}
