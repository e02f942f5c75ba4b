#include "app/settings/settings_file.h"

#include <QFile>
#include <QList>

namespace {

QString QuotedValue(const QString& text) {
  QString out;
  for (int i = 1; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == '"') break;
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
      const int end = line.indexOf(']');
      const QString group = line.mid(1, end < 0 ? -1 : end - 1).trimmed();
      prefix = group.isEmpty() || group == "General" ? QString() : group + '/';
      continue;
    }
    const int eq = line.indexOf('=');
    if (eq < 0) continue;
    const QString key = line.left(eq).trimmed();
    if (key.isEmpty()) continue;
    values.insert(prefix + key, Value(line.mid(eq + 1).trimmed()));
  }
  return values;
}

SettingsValues ReadSettingsFile(const QString& file) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return SettingsValues();
  return ParseSettingsText(in.readAll());
}
