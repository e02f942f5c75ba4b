#include "app/main/auto_updater.h"

#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QXmlStreamReader>

namespace {

const char kFeedPath[] = "/plugin/mac_qz_sparkle.xml";
const char kRunningVersion[] = "1.3.0";
const qint64 kMaxFeedBytes = 1 << 20;

}  // namespace

QString NewestFeedVersion(const QByteArray& feed) {
  QXmlStreamReader xml(feed);
  QString newest;
  QString item_short;
  QString item_build;
  auto take = [&](const QString& v) {
    if (!v.isEmpty() && (newest.isEmpty() || CompareVersions(v, newest) > 0)) newest = v;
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
          if (a.qualifiedName() == QLatin1String("sparkle:shortVersionString")) item_short = a.value().toString();
          if (a.qualifiedName() == QLatin1String("sparkle:version")) item_build = a.value().toString();
        }
      } else if (name == QLatin1String("sparkle:shortVersionString")) {
        item_short = xml.readElementText().trimmed();
      } else if (name == QLatin1String("sparkle:version")) {
        item_build = xml.readElementText().trimmed();
      }
    } else if (xml.isEndElement() && xml.qualifiedName() == QLatin1String("item")) {
      take(item_short.isEmpty() ? item_build : item_short);
    }
  }
  if (xml.hasError()) return QString();
  return newest;
}

int CompareVersions(const QString& a, const QString& b) {
  auto parts = [](QString v) {
    if (v.startsWith('V') || v.startsWith('v')) v.remove(0, 1);
    return v.split('.');
  };
  QStringList pa = parts(a);
  QStringList pb = parts(b);
  for (int i = 0; i < qMax(pa.size(), pb.size()); ++i) {
    qlonglong x = i < pa.size() ? pa[i].toLongLong() : 0;
    qlonglong y = i < pb.size() ? pb[i].toLongLong() : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

QUrl UpdateFeedUrl(const QString& host) {
  if (host.isEmpty()) return QUrl();
  QUrl url;
  url.setScheme("https");
  url.setHost(host, QUrl::StrictMode);
  url.setPath(kFeedPath);
  // A host with a path, user or port spliced in is no host.
  if (!url.isValid() || url.host().isEmpty() || url.host() != host.toLower()) return QUrl();
  return url;
}

SharedUpdater* SharedUpdater::sharedUpdater() {
  static SharedUpdater* updater = new SharedUpdater;
  return updater;
}

SharedUpdater::SharedUpdater(QObject* parent) : QObject(parent), current_version_(kRunningVersion) {
  network_ = new QNetworkAccessManager(this);
}

SharedUpdater::~SharedUpdater() = default;

void SharedUpdater::checkForUpdatesInBackground() {
  if (reply_ || feed_url_.scheme() != QLatin1String("https")) return;
  QNetworkRequest request(feed_url_);
  // The default TLS configuration: certificate and host name are checked.
  reply_ = network_->get(request);
  connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
    if (received > kMaxFeedBytes && reply_) reply_->abort();
  });
  connect(reply_, &QNetworkReply::finished, this, &SharedUpdater::onFinished);
}

void SharedUpdater::onFinished() {
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  reply->deleteLater();
  if (reply->error() == QNetworkReply::NoError) {
    QString newest = NewestFeedVersion(reply->read(kMaxFeedBytes));
    if (!newest.isEmpty() && CompareVersions(newest, current_version_) > 0) {
      if (notifier_) {
        notifier_(newest);
      } else {
        QMessageBox* box = new QMessageBox(QMessageBox::Information, "beamora",
                                           QString("Version %1 is available (this is %2).")
                                               .arg(newest.toHtmlEscaped(), current_version_));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
      }
    }
  }
  emit checkFinished();
}

class SparkleAutoUpdater::Private {
 public:
  SharedUpdater* updater = nullptr;
};

SparkleAutoUpdater::SparkleAutoUpdater(const QString& feedUrl) : d_(new Private) {
  d_->updater = SharedUpdater::sharedUpdater();
  d_->updater->setFeedURL(QUrl(QString::fromUtf8(feedUrl.toUtf8()), QUrl::StrictMode));
}

SparkleAutoUpdater::~SparkleAutoUpdater() { delete d_; }

void SparkleAutoUpdater::checkForUpdates() { d_->updater->checkForUpdatesInBackground(); }
