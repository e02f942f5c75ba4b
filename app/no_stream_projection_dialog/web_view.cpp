#include "app/no_stream_projection_dialog/web_view.h"

#include <QFont>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPaintEvent>
#include <QPainter>
#include <QUrl>
#include <QWebFrame>

#include "app/log4z/app_log.h"
#include "app/no_stream_projection_dialog/bounded_network_access.h"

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
  QFont font(QString::fromUtf8("微软雅黑"));
  font.setPixelSize(30);
  painter.setFont(font);
  const int cx = width() / 2;
  const int cy = height() / 2;
  painter.drawText(QRect(cx - 150, cy - 80, 330, 80), Qt::AlignCenter,
                   tr("STRING_LAODING") + QString::number(load_progress_) + "%");
}

QZWebPage::QZWebPage(QObject* parent) : QWebPage(parent) {
  setNetworkAccessManager(new BoundedNetworkAccessManager(this));
}

QZWebPage::~QZWebPage() = default;

bool QZWebPage::javaScriptConfirm(QWebFrame*, const QString&) {
  APP_LOG_DEBUG("javaScriptConfirm");
  return true;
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
