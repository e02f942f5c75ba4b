#include "app/no_stream_projection_dialog/page_referer.h"

#include <QString>

namespace {

int DefaultPort(const QString& scheme) {
  if (scheme == QLatin1String("http")) return 80;
  if (scheme == QLatin1String("https")) return 443;
  return -1;
}

bool SameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() &&
         a.port(DefaultPort(a.scheme())) == b.port(DefaultPort(b.scheme()));
}

}  // namespace

QByteArray PageRefererFor(const QByteArray& referer, const QUrl& target) {
  if (referer.isEmpty()) return QByteArray();
  const QUrl from = QUrl::fromEncoded(referer, QUrl::StrictMode);
  if (!from.isValid() || from.scheme().isEmpty()) return QByteArray();
  if (SameOrigin(from, target)) return referer;
  const int default_port = DefaultPort(from.scheme());
  if (default_port < 0 || from.host().isEmpty()) return QByteArray();
  QUrl origin;
  origin.setScheme(from.scheme());
  origin.setHost(from.host());
  const int port = from.port(default_port);
  if (port != default_port) origin.setPort(port);
  origin.setPath(QStringLiteral("/"));
  return origin.toEncoded();
}
