/*
 * Loads settings in two stages: a size-limited read of the bytes, then a line-by-line parse that
 * does no I/O. The descriptor is checked, drained and closed before parsing starts. A failed open
 * or read gives the same empty result as a missing file, so only the log tells them apart. The
 * parse cannot fail: it skips lines it has no use for.
 */
#include "app/settings/settings_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QList>

#include "app/log4z/app_log.h"

namespace {

// Reads the whole regular file open on `fd` into `text`, at most
// kMaxSettingsFileBytes; else the reason it was not read.
bool ReadBounded(int fd, QByteArray* text, QString* reason) {
  // Checking the descriptor and not the path ties the result to the file that is read, even if the
  // name is replaced meanwhile.
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *reason = qt_error_string(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = "not a regular file";
    return false;
  }
  const QString too_large = QString("larger than %1 bytes").arg(kMaxSettingsFileBytes);
  if (st.st_size > kMaxSettingsFileBytes) {
    *reason = too_large;
    return false;
  }
  // One byte past the limit tells a file that grew since fstat.
  text->resize(int(st.st_size) + 1);
  int used = 0;
  for (;;) {
    // A full buffer either holds the extra byte, which proves the file too large, or doubles. A
    // 100-byte file starts with 101; if it grows, the buffer goes to 202, then 404, up to 1048577.
    // Room is thus left for each read, so a result of 0 can only mean end of file.
    if (used == text->size()) {
      if (used > kMaxSettingsFileBytes) {
        *reason = too_large;
        return false;
      }
      text->resize(int(qMin<qint64>(qint64(used) * 2, kMaxSettingsFileBytes + 1)));
    }
    const ssize_t n = read(fd, text->data() + used, size_t(text->size() - used));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = qt_error_string(errno);
      return false;
    }
    if (n == 0) break;
    used += int(n);
  }
  text->resize(used);
  return true;
}

// Starts at 1 because the caller has seen the opening quote at 0. Text after the closing quote is
// dropped; without one, the value runs to the end of the line.
QString QuotedValue(const QString& text) {
  QString out;
  for (int i = 1; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == '"') break;
    // A backslash that ends the text has nothing to escape and is kept.
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    const QChar next = text[++i];
    if (next == 'n') {
      out += '\n';
    } else if (next == 't') {
      out += '\t';
    } else if (next == 'r') {
      out += '\r';
    } else if (next == '"' || next == '\\') {
      out += next;
    } else {
      out += c;
      out += next;
    }
  }
  return out;
}

QString Value(const QString& text) {
  if (text.startsWith('"')) return QuotedValue(text);
  const int comment = text.indexOf(';');
  return comment < 0 ? text : text.left(comment).trimmed();
}

}  // namespace

SettingsValues ParseSettingsText(const QByteArray& text) {
  SettingsValues values;
  QString prefix;
  for (QByteArray bytes : text.split('\n')) {
    if (bytes.endsWith('\r')) bytes.chop(1);
    const QString line = QString::fromUtf8(bytes).trimmed();
    if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      // Without a ']' the rest of the line is the name: "[net" and "[ net ]" both give the prefix
      // "net/".
      const int end = line.indexOf(']');
      const QString group = line.mid(1, end < 0 ? -1 : end - 1).trimmed();
      prefix = group.isEmpty() || group == "General" ? QString() : group + '/';
      continue;
    }
    // The first '=' splits, so "url=a=b" has the value "a=b".
    const int eq = line.indexOf('=');
    if (eq < 0) continue;
    const QString key = line.left(eq).trimmed();
    if (key.isEmpty()) continue;
    values.insert(prefix + key, Value(line.mid(eq + 1).trimmed()));
  }
  return values;
}

SettingsValues ReadSettingsFile(const QString& file) {
  const QByteArray path = QFile::encodeName(file);
  // Without blocking: the open of a FIFO waits for a writer otherwise.
  const int fd = open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int open_error = fd < 0 ? errno : 0;
  if (open_error == ENOENT) return SettingsValues();  // none yet: nothing to tell
  QByteArray text;
  QString reason;
  bool ok = false;
  if (fd < 0) {
    reason = qt_error_string(open_error);
  } else {
    ok = ReadBounded(fd, &text, &reason);
    // The reason text is already built from errno, so close cannot change it.
    close(fd);
  }
  if (!ok) {
    APP_LOG_WARN("settings file \"%s\" not read: %s; the built-in values and the environment are used",
                 path.constData(), reason.toUtf8().constData());
    return SettingsValues();
  }
  return ParseSettingsText(text);
}
