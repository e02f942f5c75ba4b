// The update check: fetches the update feed over HTTPS in the background,
// compares the newest version it lists with the running one and, when newer,
// tells the user. It never downloads or runs anything; no network, no feed,
// an answer other than a 200, a bad feed, a feed past 1 MiB (aborted as it
// arrives) or no update are silent. The notice shows the feed's version as
// plain text, its words and button in the installed catalogue's language
// (context SharedUpdater).
//
// AutoUpdater is the interface main() uses; SparkleAutoUpdater points the
// process-wide SharedUpdater at a feed and starts a check. The wrapper may be
// destroyed at once: the shared updater (UI thread, lives until exit) finishes
// the check through the Qt event loop.
#ifndef APP_MAIN_AUTO_UPDATER_H_
#define APP_MAIN_AUTO_UPDATER_H_

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

#include "app/update_feed/update_feed.h"

class QNetworkAccessManager;
class QNetworkReply;

class AutoUpdater {
 public:
  virtual void checkForUpdates() = 0;

 protected:
  ~AutoUpdater() = default;
};

class SharedUpdater : public QObject {
  Q_OBJECT

 public:
  static SharedUpdater* sharedUpdater();

  explicit SharedUpdater(QObject* parent = nullptr);
  ~SharedUpdater() override;

  void setFeedURL(const QUrl& url) { feed_url_ = url; }
  void setCurrentVersion(const QString& version) { current_version_ = version; }
  // Called with the newer version when one is found; default: a message box.
  void setNotifier(std::function<void(const QString&)> notifier) { notifier_ = std::move(notifier); }
  // Starts one fetch unless one runs or the feed is not an https URL.
  void checkForUpdatesInBackground();
  bool checking() const { return reply_ != nullptr; }

 signals:
  void checkFinished();

 private:
  void takeFeed();
  void onFinished();

  QNetworkAccessManager* network_ = nullptr;
  QNetworkReply* reply_ = nullptr;
  QByteArray feed_;  // taken so far, at most 1 MiB
  bool feed_too_large_ = false;
  QUrl feed_url_;
  QString current_version_;
  std::function<void(const QString&)> notifier_;
};

class SparkleAutoUpdater : public AutoUpdater {
 public:
  explicit SparkleAutoUpdater(const QString& feedUrl);
  ~SparkleAutoUpdater();
  void checkForUpdates() override;

 private:
  class Private;
  Private* d_;
};

#endif  // APP_MAIN_AUTO_UPDATER_H_
