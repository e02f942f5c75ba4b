#include "app/main/auto_updater.h"

#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

const char kRunningVersion[] = "1.3.0";
const qint64 kMaxFeedBytes = 1 << 20;

}  // namespace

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
        // The box alone never keeps the client running.
        box->setAttribute(Qt::WA_QuitOnClose, false);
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
