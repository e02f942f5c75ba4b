// Test-only: a page server on loopback that answers every request with the
// same bytes and keeps the connection, or closes it once the answer is sent
// (an answer cut short when it promises more than it holds); Append sends
// more bytes after every answer already sent on a kept connection, as a later
// part of it. UI thread (the test's).
#ifndef TESTING_PAGE_SERVER_ONE_ANSWER_SERVER_H_
#define TESTING_PAGE_SERVER_ONE_ANSWER_SERVER_H_

#include <memory>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class OneAnswerServer : public QTcpServer {
 public:
  // What follows an answer on its connection.
  enum class After { kKeep, kClose };

  explicit OneAnswerServer(const QByteArray& answer, After after = After::kKeep) : answer_(answer), after_(after) {
    listen(QHostAddress::LocalHost);
  }

  // Writes `bytes` to each connection that has had its answer.
  void Append(const QByteArray& bytes) {
    for (const QPointer<QTcpSocket>& socket : answered_) {
      if (socket) socket->write(bytes);
    }
  }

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
        if (after_ == After::kClose) {
          // Closed once what was written has gone; nothing more is read.
          socket->disconnectFromHost();
          return;
        }
        if (!answered_.contains(socket)) answered_.append(socket);
      }
    });
  }

 private:
  QByteArray answer_;
  const After after_;
  QList<QPointer<QTcpSocket>> answered_;
};

#endif  // TESTING_PAGE_SERVER_ONE_ANSWER_SERVER_H_
