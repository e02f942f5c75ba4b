// Test-only: a page server on loopback that answers every request with the
// same bytes and keeps the connection. UI thread (the test's).
#ifndef APP_NO_STREAM_PROJECTION_DIALOG_ONE_ANSWER_SERVER_H_
#define APP_NO_STREAM_PROJECTION_DIALOG_ONE_ANSWER_SERVER_H_

#include <memory>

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
    // Each connection's request head on its own, answered once it is whole
    // (a head may come in pieces, and a kept connection may bring another).
    auto head = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
      *head += socket->readAll();
      for (int end = head->indexOf("\r\n\r\n"); end >= 0; end = head->indexOf("\r\n\r\n")) {
        head->remove(0, end + 4);
        socket->write(answer_);
      }
    });
  }

 private:
  QByteArray answer_;
};

#endif  // APP_NO_STREAM_PROJECTION_DIALOG_ONE_ANSWER_SERVER_H_
