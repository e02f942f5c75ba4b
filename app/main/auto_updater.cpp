#include "app/main/auto_updater.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

const char kRunningVersion[] = "1.3.0";
const qint64 kMaxFeedBytes = 1 << 20;
// How far the network thread may read ahead of the feed taken so far.
const qint64 kReadAheadBytes = 64 << 10;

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
  // The feed is taken as it arrives and one past the cap is aborted; the
  // network thread reads no further ahead than the reply's small buffer.
  reply_->setReadBufferSize(kReadAheadBytes);
  feed_.clear();
  feed_too_large_ = false;
  connect(reply_, &QNetworkReply::metaDataChanged, this, &SharedUpdater::takeFeed);
  connect(reply_, &QNetworkReply::readyRead, this, &SharedUpdater::takeFeed);
  connect(reply_, &QNetworkReply::finished, this, &SharedUpdater::onFinished);
}

void SharedUpdater::takeFeed() {
  QNetworkReply* reply = reply_;
  if (reply == nullptr || feed_too_large_) return;
  const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
  feed_too_large_ = declared.isValid() && declared.toLongLong() > kMaxFeedBytes;
  if (!feed_too_large_) {
    feed_.append(reply->read(kMaxFeedBytes + 1 - feed_.size()));
    feed_too_large_ = feed_.size() > kMaxFeedBytes;
  }
  if (feed_too_large_) {
    feed_.clear();
    // Finishes the reply at once: onFinished runs inside the abort.
    if (!reply->isFinished()) reply->abort();
  }
}

void SharedUpdater::onFinished() {
  if (reply_ == nullptr) return;
  if (reply_->error() == QNetworkReply::NoError) takeFeed();  // what came with the end
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  reply->deleteLater();
  const QByteArray feed = feed_;
  feed_.clear();
  // Only a 200 carries the feed: a redirect's or a partial answer's body is
  // not the feed that was asked for.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() == QNetworkReply::NoError && !feed_too_large_ && status == 200) {
    QString newest = NewestFeedVersion(feed);
    if (!newest.isEmpty() && CompareVersions(newest, current_version_) > 0) {
      if (notifier_) {
        notifier_(newest);
      } else {
        QMessageBox* box = new QMessageBox(QMessageBox::Information, "beamora", QString(), QMessageBox::Ok);
        // The version is the feed's text: shown as written, never as markup.
        box->setTextFormat(Qt::PlainText);
        // In the window's language, its button too.
        box->setText(tr("STRING_NEW_VERSION_AVAILABLE").arg(newest, current_version_));
        box->button(QMessageBox::Ok)->setText(tr("STRING_OK"));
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
