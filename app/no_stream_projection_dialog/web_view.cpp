#include "app/no_stream_projection_dialog/web_view.h"

#include <QFont>
#include <QInputDialog>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QWebFrame>

#include "app/log4z/app_log.h"
#include "app/no_stream_projection_dialog/bounded_network_access.h"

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

// The engine's own prompt, but with the page's words as written: the engine
// leaves its label to guess, and shows markup in them as rich text. The
// label is the input's buddy, where "&" marks a shortcut: doubled, it shows
// as itself.
bool QZWebPage::javaScriptPrompt(QWebFrame*, const QString& message, const QString& default_value,
                                 QString* result) {
  // On the heap and watched: the view, its parent, may go while it waits.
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
  // A blank page in place of the engine's, which shows the failed URL.
  auto* page = static_cast<ErrorPageExtensionReturn*>(output);
  page->baseUrl = QUrl(QStringLiteral("about:blank"));
  page->contentType = QStringLiteral("text/html");
  page->encoding = QStringLiteral("utf-8");
  page->content = "<!DOCTYPE html><html><body></body></html>";
  return true;
}
