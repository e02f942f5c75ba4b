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

SettingsValues ParseSettingsText(const QByteArray& text);
// The values of `file`; none when it cannot be read.
SettingsValues ReadSettingsFile(const QString& file);

#endif  // APP_SETTINGS_SETTINGS_FILE_H_
