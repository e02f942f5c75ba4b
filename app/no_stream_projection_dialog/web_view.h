// The document window's embedded web view and its page.
//
// WebView remembers whether any load has finished and the last load
// percentage, and paints a loading overlay until the load has finished or
// passed 79 percent. QZWebPage accepts every confirm() of the viewer page
// without showing a dialog. UI thread only.
#ifndef APP_NO_STREAM_PROJECTION_DIALOG_WEB_VIEW_H_
#define APP_NO_STREAM_PROJECTION_DIALOG_WEB_VIEW_H_

#include <QList>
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

class QZWebPage : public QWebPage {
 public:
  explicit QZWebPage(QObject* parent = nullptr) : QWebPage(parent) {}
  ~QZWebPage() override;

 protected:
  bool javaScriptConfirm(QWebFrame* frame, const QString& message) override;
};

#endif  // APP_NO_STREAM_PROJECTION_DIALOG_WEB_VIEW_H_
