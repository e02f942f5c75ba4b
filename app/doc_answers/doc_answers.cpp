#include "app/doc_answers/doc_answers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// The member `outer` of the answer's top-level object, when it is an object.
bool Section(const QByteArray& body, const char* outer, QJsonObject* out, bool* bad_json) {
  QJsonParseError error;
  QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  if (bad_json != nullptr) *bad_json = error.error != QJsonParseError::NoError;
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
  QJsonValue section = doc.object().value(QLatin1String(outer));
  if (!section.isObject()) return false;
  *out = section.toObject();
  return true;
}

QByteArray StringMember(const QByteArray& body, const char* outer, const char* inner, bool* bad_json) {
  QJsonObject section;
  if (!Section(body, outer, &section, bad_json)) return QByteArray();
  QJsonValue value = section.value(QLatin1String(inner));
  return value.isString() ? value.toString().toUtf8() : QByteArray();
}

}  // namespace

QByteArray CofferTokenFromAnswer(const QByteArray& body, bool* bad_json) {
  return StringMember(body, "data", "token", bad_json);
}

QByteArray CofferFileIdFromAnswer(const QByteArray& body, bool* bad_json) {
  return StringMember(body, "data", "id", bad_json);
}

QStringList ViewTokensFromAnswer(const QByteArray& body, bool* bad_json, int max_tokens) {
  QJsonObject section;
  if (!Section(body, "value", &section, bad_json)) return {};
  QJsonValue tokens = section.value(QLatin1String("viewTokens"));
  if (!tokens.isArray()) return {};
  QStringList out;
  // An empty token names no view: a link with it would open the service's
  // error page on the box and in the local window.
  for (const QJsonValue& t : tokens.toArray()) {
    if (max_tokens >= 0 && out.size() >= max_tokens) break;
    const QString token = t.toString();
    if (!token.isEmpty()) out << token;
  }
  return out;
}
