// The document window's embedded web view and its page.
//
// WebView remembers whether any load has finished and the last load
// percentage, and paints a loading overlay until the load has finished or
// passed 79 percent. QZWebPage accepts every confirm() of the viewer page
// without showing a dialog; an alert() and a prompt() are the user's to
// answer, in dialogs that show the page's words as plain text. UI thread
// only.
//
// A QZWebPage fetches through a BoundedNetworkAccessManager
// (bounded_network_access.h): a page or resource past its bound fails its
// load (counted as finished) and the window stays usable. A failed page shows
// a blank page of its own, never the web engine's error page, which would
// show the page's URL and the view token in it.
//
// The engine hands a new document the whole address it was reached from as
// its document.referrer, whatever Referer went out: a QZWebPage sends a
// navigation of a frame or of the page to another origin again with only the
// origin it comes from (page_referer.h), so that no document of another
// origin reads the view token there: a link, a GET form, and the GET that
// follows a POST answered 301, 302 or 303, and each GET redirected after it
// (BoundedNetworkAccessManager::takeRedirectedPost). A POST to another origin
// goes as the engine sends it, a form's own and one a 307 or 308 sends on
// (its body cannot be sent again from here). A frame's navigation sent again
// adds a back/forward entry, as any load the page starts does, where the
// engine's own might not have (a script's form into a frame): no public call
// of the engine loads a frame keeping the list as it is.
#ifndef APP_NO_STREAM_PROJECTION_DIALOG_WEB_VIEW_H_
#define APP_NO_STREAM_PROJECTION_DIALOG_WEB_VIEW_H_

#include <QList>
#include <QSslError>
#include <QWebPage>
#include <QWebView>

class BoundedNetworkAccessManager;
class QNetworkReply;

class WebView : public QWebView {
  Q_OBJECT

 public:
  explicit WebView(QWidget* parent = nullptr);
  ~WebView() override;

  bool isLoadFinished() const { return load_finished_; }
  void resetloadFinished() { load_finished_ = false; }
  // Replaces the document of the current page with the blank page a failed
  // load shows; its scripts end with the document. The load of that page
  // finishes as any other.
  void showFailedPage();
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
  explicit QZWebPage(QObject* parent = nullptr);
  ~QZWebPage() override;

  bool supportsExtension(Extension extension) const override;
  bool extension(Extension extension, const ExtensionOption* option, ExtensionReturn* output) override;

 protected:
  bool acceptNavigationRequest(QWebFrame* frame, const QNetworkRequest& request, NavigationType type) override;
  bool javaScriptConfirm(QWebFrame* frame, const QString& message) override;
  void javaScriptAlert(QWebFrame* frame, const QString& message) override;
  bool javaScriptPrompt(QWebFrame* frame, const QString& message, const QString& default_value,
                        QString* result) override;

 private:
  BoundedNetworkAccessManager* const network_;  // owned as a child
};

#endif  // APP_NO_STREAM_PROJECTION_DIALOG_WEB_VIEW_H_
