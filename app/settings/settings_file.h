// The settings file's text: groups of "key=value" lines whose values are
// plain text. Nothing in a value is decoded into another type: Qt's own
// settings reader would take "@Variant(...)" for a serialised Qt object and
// end the process on a bad one, "a,b" for a list and "@@" for "@".
//
// Format: UTF-8 lines ("\r\n" as well). Blank lines and lines whose first
// non-blank character is ';' or '#' are comments. "[name]" starts the group
// `name`; the keys before the first group, and those of "[General]", are the
// top level. "key=value", both trimmed: a value that opens with '"' is the
// text up to the closing '"', in which \" \\ \n \t \r stand for their
// characters (any other backslash stays as written); an unquoted value ends
// before a ';'. A key given twice keeps its last value; a line without '='
// is ignored.
//
// Plain functions; any thread.
#ifndef APP_SETTINGS_SETTINGS_FILE_H_
#define APP_SETTINGS_SETTINGS_FILE_H_

#include <QByteArray>
#include <QHash>
#include <QString>

// Values by "group/key", or "key" for the top level.
using SettingsValues = QHash<QString, QString>;

// No real settings file comes near this size.
constexpr qint64 kMaxSettingsFileBytes = 1 << 20;

SettingsValues ParseSettingsText(const QByteArray& text);
// The values of `file`; none when it cannot be read. Only a regular file of
// at most kMaxSettingsFileBytes is read, and nothing blocks on what is at
// the name (a FIFO, a device): whatever else is there, or a file that cannot
// be read, is reported on the application log with its path and the reason.
// A missing file is not reported.
SettingsValues ReadSettingsFile(const QString& file);

#endif  // APP_SETTINGS_SETTINGS_FILE_H_
