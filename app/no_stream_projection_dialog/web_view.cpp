#include "app/no_stream_projection_dialog/web_view.h"

#include <QFont>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPaintEvent>
#include <QPainter>
#include <QUrl>

#include "app/log4z/app_log.h"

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

QNetworkReply* BoundedNetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                          QIODevice* outgoing_data) {
  QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, outgoing_data);
  // The network thread reads no further ahead of the page than this, so the
  // count below sees the bytes as they come.
  reply->setReadBufferSize(kReadAheadBytes);
  auto check = [reply](qint64 received, qint64 total) {
    if (!reply->isFinished() && (received > kMaxReplyBytes || total > kMaxReplyBytes)) {
      APP_LOG_DEBUG("page reply too large");
      reply->abort();
    }
  };
  // The reply is the context: the connection ends with it.
  connect(reply, &QNetworkReply::downloadProgress, reply, check);
  connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, check] {
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    if (declared.isValid()) check(0, declared.toLongLong());
  });
  return reply;
}

QZWebPage::QZWebPage(QObject* parent) : QWebPage(parent) {
  setNetworkAccessManager(new BoundedNetworkAccessManager(this));
}

QZWebPage::~QZWebPage() = default;

bool QZWebPage::javaScriptConfirm(QWebFrame*, const QString&) {
  APP_LOG_DEBUG("javaScriptConfirm");
  return true;
}
