// Test-only: a page server on loopback that answers each request by its
// path, through a handler the test gives it, once the request's body
// (Content-Length) is in, and then closes the connection, as servers that
// answer HTTP/1.0 do: every request comes on a connection of its own. Every
// request is kept (method, target, Referer, body) for the test to look at.
// UI thread (the test's), whose event loop runs it.
#ifndef TESTING_PAGE_SERVER_ROUTED_PAGE_SERVER_H_
#define TESTING_PAGE_SERVER_ROUTED_PAGE_SERVER_H_

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

class RoutedPageServer : public QTcpServer {
 public:
  struct Request {
    QByteArray method;
    QByteArray target;  // path and query, as sent
    QByteArray path;    // without the query
    QByteArray referer;
    QByteArray body;
  };
  // The whole HTTP answer to `request`.
  using Handler = std::function<QByteArray(const Request& request)>;

  RoutedPageServer() { listen(QHostAddress::LocalHost); }

  // Answers requests for `path` (without query) by `handler`; any other path
  // gets a 404.
  void Route(const QByteArray& path, Handler handler) { routes_[path] = std::move(handler); }

  // A 200 answer of `type` with `body`.
  static QByteArray Ok(const QByteArray& type, const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nCache-Control: no-store\r\nConnection: close\r\n" +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
  }
  // An answer with `status` (e.g. "303 See Other") sending the reader to `location`.
  static QByteArray Redirect(const QByteArray& status, const QByteArray& location) {
    return "HTTP/1.1 " + status + "\r\nLocation: " + location + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  }
  // "http://<host>:<port><path>".
  QByteArray Url(const QByteArray& host, const QByteArray& path) const {
    return "http://" + host + ":" + QByteArray::number(serverPort()) + path;
  }

  const std::vector<Request>& requests() const { return requests_; }

 protected:
  void incomingConnection(qintptr fd) override {
    QTcpSocket* socket = new QTcpSocket(this);
    socket->setSocketDescriptor(fd);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // The request as far as it has come; answered once whole.
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
      *received += socket->readAll();
      const int head_end = received->indexOf("\r\n\r\n");
      if (head_end < 0) return;
      Request request;
      qint64 length = 0;
      const QList<QByteArray> lines = received->left(head_end).split('\n');
      const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
      request.method = first.value(0);
      request.target = first.value(1);
      const int query = request.target.indexOf('?');
      request.path = query < 0 ? request.target : request.target.left(query);
      for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon < 0) continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length") length = value.toLongLong();
        if (name == "referer") request.referer = value;
      }
      if (received->size() < head_end + 4 + length) return;
      request.body = received->mid(head_end + 4, static_cast<int>(length));
      requests_.push_back(request);
      const auto route = routes_.find(request.path);
      socket->write(route != routes_.end()
                        ? route->second(request)
                        : QByteArray("HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"));
      // Closed once what was written has gone; nothing more is read.
      disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
      socket->disconnectFromHost();
    });
  }

 private:
  std::map<QByteArray, Handler> routes_;
  std::vector<Request> requests_;
};

#endif  // TESTING_PAGE_SERVER_ROUTED_PAGE_SERVER_H_
