#include "app/no_stream_projection_dialog/web_view.h"

#include <QFont>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebFrame>

#include "app/log4z/app_log.h"
#include "app/no_stream_projection_dialog/bounded_network_access.h"
#include "app/no_stream_projection_dialog/page_referer.h"
#include "app/ui_font/ui_font.h"

namespace {

// What a failed load shows, in place of the engine's error page, which shows
// the failed URL.
const char kFailedPageHtml[] = "<!DOCTYPE html><html><body></body></html>";

}  // namespace

WebView::WebView(QWidget* parent) : QWebView(parent) {
  load(QUrl());
  connect(page()->networkAccessManager(), &QNetworkAccessManager::sslErrors, this, &WebView::handleSslErrors);
  connect(this, &QWebView::loadFinished, this, &WebView::loadFinished);
  connect(this, &QWebView::loadProgress, this, &WebView::loadProgress);
  load_finished_ = false;
  load_progress_ = 0;
}

WebView::~WebView() = default;

void WebView::handleSslErrors(QNetworkReply*, const QList<QSslError>&) {
  // Deliberately nothing: the errors stand and the request fails.
}

void WebView::loadFinished() {
  APP_LOG_DEBUG("loadFinished");
  load_finished_ = true;
}

void WebView::loadProgress(int load_progress) {
  APP_LOG_DEBUG("%d", load_progress);
  load_progress_ = load_progress;
}

void WebView::showFailedPage() {
  page()->mainFrame()->setContent(kFailedPageHtml, QStringLiteral("text/html"), QUrl(QStringLiteral("about:blank")));
}

void WebView::paintEvent(QPaintEvent* event) {
  QWebView::paintEvent(event);
  if (load_finished_ || load_progress_ > 79) return;
  QPainter painter(this);
  const QFont font = UiFont(30);
  painter.setFont(font);
  const int cx = width() / 2;
  const int cy = height() / 2;
  painter.drawText(QRect(cx - 150, cy - 80, 330, 80), Qt::AlignCenter,
                   tr("STRING_LAODING") + QString::number(load_progress_) + "%");
}

QZWebPage::QZWebPage(QObject* parent) : QWebPage(parent), network_(new BoundedNetworkAccessManager(this)) {
  setNetworkAccessManager(network_);
}

QZWebPage::~QZWebPage() = default;

bool QZWebPage::acceptNavigationRequest(QWebFrame* frame, const QNetworkRequest& request, NavigationType type) {
  // A step of a redirection chain that began with a POST of this frame, or
  // the frame's next navigation, which replaces the load of any such chain.
  const bool redirected = frame != nullptr && network_->redirectsTo(request.url(), frame);
  if (frame != nullptr && !redirected) network_->forgetRedirectedPosts(frame);
  const QByteArray referer = request.rawHeader("Referer");
  const QByteArray kept = PageRefererFor(referer, request.url());
  const QString scheme = request.url().scheme();
  if (frame == nullptr || referer.isEmpty() || kept == referer || (scheme != "http" && scheme != "https")) {
    // A step the engine follows stays noted for its request, which notes
    // where the answer sends the frame on in turn.
    return QWebPage::acceptNavigationRequest(frame, request, type);
  }
  // A form that posts carries its body's type; so does the engine's request
  // for a GET that follows a POST answered 301, 302 or 303 (and for each GET
  // redirected after it), which only the network tells apart. A POST goes as
  // the engine sends it: its body cannot be sent again from here.
  if ((type == NavigationTypeFormSubmitted || type == NavigationTypeFormResubmitted) &&
      request.hasRawHeader("Content-Type") && !redirected) {
    return QWebPage::acceptNavigationRequest(frame, request, type);
  }
  // The engine's own request for it does not come.
  if (redirected) network_->takeRedirectedPost(request.url(), frame);
  // Another origin: the same navigation again as a GET, with what may go
  // there as its referrer, once this decision has returned to the engine.
  // Its Referer now keeps to the origin, so it passes here.
  QNetworkRequest again(request);
  again.setRawHeader("Referer", kept.isEmpty() ? QByteArray() : kept);
  // A POST's headers, which the engine keeps on the GET that follows it.
  again.setRawHeader("Content-Type", QByteArray());
  again.setRawHeader("Origin", QByteArray());
  QPointer<QWebFrame> target(frame);
  QTimer::singleShot(0, this, [target, again] {
    if (target) target->load(again);
  });
  return false;
}

bool QZWebPage::javaScriptConfirm(QWebFrame*, const QString&) {
  APP_LOG_DEBUG("javaScriptConfirm");
  return true;
}

// The engine's own dialogs, but with the page's words as written: the
// engine leaves a label to guess their format, so markup in them would be
// laid out as rich text. Each dialog is on the heap and watched, since the
// view, its parent, may go while it waits; quitting the application ends its
// loop as any other.
void QZWebPage::javaScriptAlert(QWebFrame*, const QString& message) {
  QPointer<QMessageBox> box = new QMessageBox(view());
  box->setWindowTitle(tr("JavaScript Alert - %1").arg(mainFrame()->url().host()));
  box->setTextFormat(Qt::PlainText);
  box->setText(message);
  box->setStandardButtons(QMessageBox::Ok);
  box->exec();
  delete box;
}

// The prompt's label is the input's buddy, where "&" marks a shortcut:
// doubled, it shows as itself.
bool QZWebPage::javaScriptPrompt(QWebFrame*, const QString& message, const QString& default_value,
                                 QString* result) {
  QPointer<QInputDialog> dialog = new QInputDialog(view());
  dialog->setWindowTitle(tr("JavaScript Prompt - %1").arg(mainFrame()->url().host()));
  dialog->setLabelText(QString(message).replace('&', QLatin1String("&&")));
  for (QLabel* label : dialog->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  dialog->setTextValue(default_value);
  const bool accepted = dialog->exec() == QDialog::Accepted;
  if (dialog.isNull()) return false;
  if (accepted && result != nullptr) *result = dialog->textValue();
  delete dialog;
  return accepted;
}

bool QZWebPage::supportsExtension(Extension extension) const {
  return extension == ErrorPageExtension || QWebPage::supportsExtension(extension);
}

bool QZWebPage::extension(Extension extension, const ExtensionOption* option, ExtensionReturn* output) {
  if (extension != ErrorPageExtension) return QWebPage::extension(extension, option, output);
  auto* page = static_cast<ErrorPageExtensionReturn*>(output);
  page->baseUrl = QUrl(QStringLiteral("about:blank"));
  page->contentType = QStringLiteral("text/html");
  page->encoding = QStringLiteral("utf-8");
  page->content = kFailedPageHtml;
  return true;
}
