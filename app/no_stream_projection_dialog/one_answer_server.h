// Test-only: a page server on loopback that answers every request with the
// same bytes and keeps the connection. UI thread (the test's).
#ifndef APP_NO_STREAM_PROJECTION_DIALOG_ONE_ANSWER_SERVER_H_
#define APP_NO_STREAM_PROJECTION_DIALOG_ONE_ANSWER_SERVER_H_

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

class OneAnswerServer : public QTcpServer {
 public:
  explicit OneAnswerServer(const QByteArray& answer) : answer_(answer) { listen(QHostAddress::LocalHost); }

 protected:
  void incomingConnection(qintptr fd) override {
    QTcpSocket* socket = new QTcpSocket(this);
    socket->setSocketDescriptor(fd);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
      request_ += socket->readAll();
      if (request_.contains("\r\n\r\n")) socket->write(answer_);
    });
  }

 private:
  QByteArray answer_;
  QByteArray request_;
};

#endif  // APP_NO_STREAM_PROJECTION_DIALOG_ONE_ANSWER_SERVER_H_
