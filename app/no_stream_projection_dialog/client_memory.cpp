#include "app/no_stream_projection_dialog/client_memory.h"

#include <QFile>
#include <QList>
#include <algorithm>

namespace {

// The kernel's status file is a few KiB.
constexpr qint64 kMaxStatusBytes = 64 << 10;

// The kB figure of the "name:" line, -1 when there is none.
int64_t KibOf(const QList<QByteArray>& lines, const char* name) {
  for (const QByteArray& line : lines) {
    if (!line.startsWith(name)) continue;
    const QList<QByteArray> words = line.mid(static_cast<int>(qstrlen(name))).simplified().split(' ');
    bool ok = false;
    const qlonglong kib = words.value(0).toLongLong(&ok);
    if (ok && kib >= 0 && words.value(1) == "kB") return kib;
    return -1;
  }
  return -1;
}

}  // namespace

int64_t ClientMemoryBytesFromStatus(const QByteArray& status) {
  const QList<QByteArray> lines = status.split('\n');
  const int64_t resident = KibOf(lines, "VmRSS:");
  if (resident < 0) return -1;
  // A kernel without swap accounting has no VmSwap line.
  const int64_t swapped = std::max<int64_t>(KibOf(lines, "VmSwap:"), 0);
  if (resident > (INT64_MAX >> 11) || swapped > (INT64_MAX >> 11)) return -1;  // no real figure
  return (resident + swapped) * 1024;
}

int64_t ClientMemoryBytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  return ClientMemoryBytesFromStatus(status.read(kMaxStatusBytes));
}
