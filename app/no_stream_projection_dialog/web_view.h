// The document window's embedded web view and its page.
//
// WebView remembers whether any load has finished and the last load
// percentage, and paints a loading overlay until the load has finished or
// passed 79 percent. QZWebPage accepts every confirm() of the viewer page
// without showing a dialog. UI thread only.
//
// A QZWebPage fetches through a BoundedNetworkAccessManager: a reply whose
// announced length or received bytes pass kMaxReplyBytes is aborted, so a
// page or resource that never ends fails its load (counted as finished) and
// the window stays usable.
#ifndef APP_NO_STREAM_PROJECTION_DIALOG_WEB_VIEW_H_
#define APP_NO_STREAM_PROJECTION_DIALOG_WEB_VIEW_H_

#include <QList>
#include <QNetworkAccessManager>
#include <QSslError>
#include <QWebPage>
#include <QWebView>

class QNetworkReply;

class WebView : public QWebView {
  Q_OBJECT

 public:
  explicit WebView(QWidget* parent = nullptr);
  ~WebView() override;

  bool isLoadFinished() const { return load_finished_; }
  void resetloadFinished() { load_finished_ = false; }
  int loadProgressForTesting() const { return load_progress_; }

 public Q_SLOTS:
  void handleSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
  void loadFinished();
  void loadProgress(int load_progress);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool load_finished_ = false;
  int load_progress_ = 0;
};

class BoundedNetworkAccessManager : public QNetworkAccessManager {
 public:
  // Far above a viewer page and its slide images.
  static constexpr qint64 kMaxReplyBytes = 8 << 20;
  static constexpr qint64 kReadAheadBytes = 1 << 20;

  explicit BoundedNetworkAccessManager(QObject* parent = nullptr) : QNetworkAccessManager(parent) {}

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoing_data) override;
};

class QZWebPage : public QWebPage {
 public:
  explicit QZWebPage(QObject* parent = nullptr);
  ~QZWebPage() override;

 protected:
  bool javaScriptConfirm(QWebFrame* frame, const QString& message) override;
};

#endif  // APP_NO_STREAM_PROJECTION_DIALOG_WEB_VIEW_H_
