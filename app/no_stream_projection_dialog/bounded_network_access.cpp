#include "app/no_stream_projection_dialog/bounded_network_access.h"

#include <string.h>

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "app/log4z/app_log.h"
#include "app/packed_body/body_unpacker.h"
#include "app/no_stream_projection_dialog/page_referer.h"

namespace {

// Packed bytes taken from the network's reply at a time, and unpacked bytes
// made from them at a time: the body held never passes a bound by more.
const qint64 kStepBytes = 64 << 10;

// Whether `error` is the one the network gives for an answer's HTTP error
// status (a 404 and its body): any other is the network's own failure of the
// answer (the connection closed before the body's end, a timeout).
bool IsHttpStatusError(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ProtocolInvalidOperationError:      // 400, 418
    case QNetworkReply::AuthenticationRequiredError:        // 401
    case QNetworkReply::ContentAccessDenied:                // 403
    case QNetworkReply::ContentNotFoundError:               // 404
    case QNetworkReply::ContentOperationNotPermittedError:  // 405
    case QNetworkReply::ProxyAuthenticationRequiredError:   // 407
    case QNetworkReply::ContentConflictError:               // 409
    case QNetworkReply::ContentGoneError:                   // 410
    case QNetworkReply::UnknownContentError:                // other 4xx
    case QNetworkReply::InternalServerError:                // 500
    case QNetworkReply::OperationNotImplementedError:       // 501
    case QNetworkReply::ServiceUnavailableError:            // 503
    case QNetworkReply::UnknownServerError:                 // other 5xx
      return true;
    default:
      return false;
  }
}

// A request of the page's media player, which streams what it plays. Told by
// what the player's requests carry and a page cannot forge: they all ask for
// "Connection: close", a header the web engine takes from no script, beside
// "Icy-Metadata: 1". Pictures, scripts and frames ask for neither; a script's
// own request may ask for "Icy-Metadata", never for the other.
bool IsPlayerRequest(const QNetworkRequest& request) {
  return request.rawHeader("Icy-Metadata").trimmed() == "1" &&
         request.rawHeader("Connection").trimmed().toLower() == "close";
}

// `url` in the form the web engine writes an address it goes to, which is
// how a noted redirection is compared: a default port, a missing path ("/")
// and dot segments written out or in as the engine does; no fragment and no
// user.
QString RedirectionKey(const QUrl& url) {
  const QUrl u = url.adjusted(QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::NormalizePathSegments);
  const QString scheme = u.scheme().toLower();
  const int port = u.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
  QString path = u.path(QUrl::FullyEncoded);
  if (path.isEmpty()) path = QStringLiteral("/");
  QString key = scheme + QStringLiteral("://") + u.host(QUrl::FullyEncoded).toLower() + QLatin1Char(':') +
                QString::number(port) + path;
  if (u.hasQuery()) key += QLatin1Char('?') + u.query(QUrl::FullyEncoded);
  return key;
}

// Whether a redirection noted to `to` for `noted_frame` sends `frame` to the
// address of `key` (a null frame stands for any).
bool Sends(const QString& key, const QObject* frame, const QString& to, const QObject* noted_frame) {
  return to == key && (frame == nullptr || noted_frame == nullptr || noted_frame == frame);
}

// Hands the body of `network` to the page, unpacked, holding at most a
// read-ahead of it unread, and fails once that passes `max_bytes` (see the
// header for what is not cut). Copies the network reply's headers (less the
// encoding and length of a body it unpacks) and attributes.
class BoundedReply : public QNetworkReply {
 public:
  // `body`: the request's body device, if any, which `network` reads.
  BoundedReply(QNetworkReply* network, QIODevice* body, qint64 max_bytes, QObject* parent);
  ~BoundedReply() override;

  void abort() override;
  void close() override;
  // Called on every abort, this reply's end told or not (the caller's
  // cancel, which may come after the end).
  void setOnAbort(std::function<void()> on_abort) { on_abort_ = std::move(on_abort); }
  qint64 bytesAvailable() const override { return held_ + QNetworkReply::bytesAvailable(); }
  bool isSequential() const override { return true; }

 protected:
  qint64 readData(char* data, qint64 max_size) override;

 private:
  void takeMetaData();
  // Takes the head and hands it on; false when this reply has ended or is gone.
  bool onNetworkMetaData();
  void onNetworkFinished();
  // Moves what the network's reply holds into this one, unpacked, until a
  // read-ahead is held, and ends this reply once the network's has ended and
  // all of it is taken. False when this reply has ended or is gone.
  bool pump();
  // Pumps from the event loop once the page has read below the read-ahead.
  void pumpLater();
  // The next packed piece from the network into the unpacker; false when
  // there is none now or this reply has ended (cut).
  bool takePacked();
  // Unpacks at most one step; false when this reply has ended (cut or failed).
  bool unpackStep();
  // Adds unpacked bytes; false once the bound is passed (the reply is then cut).
  bool give(const char* data, qint64 size);
  // The player's replies are not cut; nor is a synchronous plain body, which
  // the network has read whole before the reply is made.
  bool cutBySize() const { return !streamed_ && !(synchronous_ && !unpacker_); }
  // Logs the cut and fails the reply.
  void cut();
  // Drops what is held, stops the network's reply and ends this one.
  void fail(NetworkError error, const QString& text);
  // A synchronous reply that fails carries no HTTP status and no body.
  void dropAnswer();
  // Whether the network's reply ended before the body's announced length: the
  // network sometimes takes an answer closed early as whole.
  bool endedShort() const;
  // Whether the answer carries a body, whatever length it announces: the
  // answer to a HEAD request, a 204 and a 304 carry none.
  bool bodyFollows() const;
  void end(NetworkError error, const QString& text);

  QPointer<QNetworkReply> network_;
  // The web engine makes the body device a child of the reply it gets (this
  // one); the network's reply reads it for as long as it lives (to send the
  // body again for a 307 or 308, from an event of its own).
  QPointer<QIODevice> body_;
  const qint64 max_bytes_;
  // The network has read a synchronous request whole before its reply is made.
  const bool synchronous_;
  const bool streamed_;  // the page's media player asked
  bool meta_taken_ = false;
  // Set for a packed body, which this reply unpacks.
  std::unique_ptr<BodyUnpacker> unpacker_;
  std::deque<QByteArray> ready_;  // unpacked, not yet read by the page
  qint64 ready_offset_ = 0;       // into ready_.front()
  qint64 held_ = 0;               // bytes in ready_ past the offset
  qint64 given_ = 0;              // unpacked bytes of the body so far
  qint64 received_ = 0;           // packed bytes of the body so far
  bool network_ended_ = false;
  bool pump_queued_ = false;
  bool ended_ = false;
  std::function<void()> on_abort_;
};

BoundedReply::BoundedReply(QNetworkReply* network, QIODevice* body, qint64 max_bytes, QObject* parent)
    : QNetworkReply(parent),
      network_(network),
      body_(body),
      max_bytes_(max_bytes),
      synchronous_(network->request().attribute(QNetworkRequest::SynchronousRequestAttribute).toBool()),
      streamed_(IsPlayerRequest(network->request())) {
  setOperation(network->operation());
  setRequest(network->request());
  setUrl(network->url());
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  connect(network, &QNetworkReply::metaDataChanged, this, [this] { onNetworkMetaData(); });
  connect(network, &QNetworkReply::readyRead, this, [this] { pump(); });
  connect(network, &QNetworkReply::uploadProgress, this, &QNetworkReply::uploadProgress);
  connect(network, &QNetworkReply::finished, this, &BoundedReply::onNetworkFinished);
  if (synchronous_) {
    // The page reads it as soon as it is returned.
    if (network->isFinished()) onNetworkFinished();
    return;
  }
  // A request with a body starts from an event of its own and hears only of
  // a limit set after that: the limit is set again by the event queued next
  // and once the head of the answer is in.
  network->setReadBufferSize(BoundedNetworkAccessManager::kReadAheadBytes);
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (network_) network_->setReadBufferSize(BoundedNetworkAccessManager::kReadAheadBytes);
      },
      Qt::QueuedConnection);
  // Finished already (file:, qrc:, some errors): the end is told once the
  // page has connected, by the network's queued signals or by this.
  if (network->isFinished()) QMetaObject::invokeMethod(this, &BoundedReply::onNetworkFinished, Qt::QueuedConnection);
}

BoundedReply::~BoundedReply() {
  if (network_) {
    network_->disconnect(this);
    // A body given to this reply goes with the network's reply that reads it.
    if (body_ && body_->parent() == this) body_->setParent(network_);
    if (!network_->isFinished()) network_->abort();
    // Later: this reply may go from inside one of the network reply's signals.
    network_->deleteLater();
  }
}

void BoundedReply::takeMetaData() {
  QNetworkReply* network = network_;
  if (network == nullptr) return;
  setUrl(network->url());
  for (int a = QNetworkRequest::HttpStatusCodeAttribute; a < QNetworkRequest::User; ++a) {
    const QVariant value = network->attribute(static_cast<QNetworkRequest::Attribute>(a));
    if (value.isValid()) setAttribute(static_cast<QNetworkRequest::Attribute>(a), value);
  }
  if (!meta_taken_) {
    meta_taken_ = true;
    if (BodyUnpacker::Unpacks(network->rawHeader("Content-Encoding"))) unpacker_.reset(new BodyUnpacker);
    // Any other coding was not asked for and is handed on as it came.
  }
  for (const RawHeaderPair& h : network->rawHeaderPairs()) {
    const QByteArray name = h.first.toLower();
    if (unpacker_ && (name == "content-encoding" || name == "content-length")) continue;
    setRawHeader(h.first, h.second);
  }
}

bool BoundedReply::onNetworkMetaData() {
  if (ended_ || network_ == nullptr) return false;
  if (!synchronous_) network_->setReadBufferSize(BoundedNetworkAccessManager::kReadAheadBytes);
  takeMetaData();
  QPointer<BoundedReply> alive(this);
  Q_EMIT metaDataChanged();
  if (!alive || ended_) return false;
  // A body announced larger than the bound is refused before it comes.
  const QVariant declared = header(QNetworkRequest::ContentLengthHeader);
  if (cutBySize() && bodyFollows() && !unpacker_ && declared.isValid() &&
      declared.toLongLong() > max_bytes_) {
    cut();
    return false;
  }
  return true;
}

void BoundedReply::onNetworkFinished() {
  if (ended_ || network_ == nullptr || network_ended_) return;
  network_ended_ = true;
  // The final attributes (the status of a failed reply, a redirection).
  takeMetaData();
  pump();
}

bool BoundedReply::bodyFollows() const {
  const int status = attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  return operation() != QNetworkAccessManager::HeadOperation && status != 204 && status != 304;
}

bool BoundedReply::endedShort() const {
  // A chunked body's length is its chunks' (any Content-Length beside them
  // does not count), and how its end came is the network's to tell.
  if (network_ == nullptr || network_->hasRawHeader("Transfer-Encoding") || !bodyFollows()) return false;
  const QVariant declared = network_->header(QNetworkRequest::ContentLengthHeader);
  // The announced length counts the body as it came, packed or not.
  return declared.isValid() && (unpacker_ ? received_ : given_) < declared.toLongLong();
}

bool BoundedReply::pump() {
  if (ended_ || network_ == nullptr) return false;
  if (!meta_taken_ && !onNetworkMetaData()) return false;
  QPointer<BoundedReply> alive(this);
  const qint64 before = given_;
  while (synchronous_ || held_ < BoundedNetworkAccessManager::kReadAheadBytes) {
    if (!unpacker_) {
      const QByteArray piece = network_->read(kStepBytes);
      if (piece.isEmpty()) break;
      const bool going = give(piece.constData(), piece.size());
      if (!alive || !going) return false;
      continue;
    }
    // What the unpacker holds goes before more packed bytes are taken.
    if (unpacker_->wantsInput()) {
      const bool taken = takePacked();
      if (!alive || ended_) return false;
      if (!taken) break;
    }
    const bool going = unpackStep();
    if (!alive || !going) return false;
  }
  if (given_ > before) {
    const QVariant declared = header(QNetworkRequest::ContentLengthHeader);
    Q_EMIT downloadProgress(given_, declared.isValid() ? declared.toLongLong() : -1);
    if (!alive || ended_) return false;
    Q_EMIT readyRead();
    if (!alive || ended_) return false;
  }
  if (network_ended_ && network_ && network_->bytesAvailable() == 0 && (!unpacker_ || unpacker_->wantsInput())) {
    QNetworkReply* network = network_;
    NetworkError error = network->error();
    QString text = network->errorString();
    if ((error == NoError || IsHttpStatusError(error)) && endedShort()) {
      error = RemoteHostClosedError;
      text = QStringLiteral("the connection closed before the end of the body");
    } else if ((error == NoError || IsHttpStatusError(error)) && unpacker_ && !unpacker_->whole()) {
      // The transport ended before the packed stream did: without a length
      // or with one that counted only what was sent, the network takes that
      // as the body's end.
      APP_LOG_DEBUG("page reply cut before the end of its packed body: %s",
                    url().path(QUrl::FullyEncoded).toUtf8().constData());
      error = RemoteHostClosedError;
      text = QStringLiteral("the connection closed before the end of the body");
    }
    // The network failed the answer itself: the page must not take what came
    // as the answer (its status with part of its body).
    if (synchronous_ && error != NoError && !IsHttpStatusError(error)) dropAnswer();
    end(error, text);
    return false;
  }
  return true;
}

void BoundedReply::pumpLater() {
  if (pump_queued_ || ended_ || network_ == nullptr || held_ >= BoundedNetworkAccessManager::kReadAheadBytes) return;
  if (network_->bytesAvailable() == 0 && (!unpacker_ || unpacker_->wantsInput()) && !network_ended_) return;
  pump_queued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        pump_queued_ = false;
        pump();
      },
      Qt::QueuedConnection);
}

bool BoundedReply::takePacked() {
  const QByteArray packed = network_->read(kStepBytes);
  if (packed.isEmpty()) return false;
  // What arrives counts too: a stream that unpacks to little or nothing, or
  // bytes after its end, must not go on for ever. A packed body past the
  // bound unpacks past it anyway.
  received_ += packed.size();
  if (cutBySize() && received_ > max_bytes_) {
    cut();
    return false;
  }
  unpacker_->give(packed);
  return true;
}

bool BoundedReply::unpackStep() {
  QByteArray out;
  if (!unpacker_->step(static_cast<int>(kStepBytes), &out)) {
    APP_LOG_DEBUG("page reply not unpacked: %s", url().path(QUrl::FullyEncoded).toUtf8().constData());
    fail(ProtocolFailure, QStringLiteral("the reply's body could not be unpacked"));
    return false;
  }
  return give(out.constData(), out.size());
}

bool BoundedReply::give(const char* data, qint64 size) {
  if (size <= 0) return true;
  given_ += size;
  if (cutBySize() && given_ > max_bytes_) {
    cut();
    return false;
  }
  ready_.emplace_back(data, static_cast<int>(size));
  held_ += size;
  return true;
}

void BoundedReply::cut() {
  APP_LOG_DEBUG("page reply too large: %s", url().path(QUrl::FullyEncoded).toUtf8().constData());
  fail(OperationCanceledError, QStringLiteral("page reply too large"));
}

void BoundedReply::fail(NetworkError error, const QString& text) {
  ready_.clear();
  held_ = 0;
  unpacker_.reset();
  if (synchronous_) dropAnswer();
  if (network_) {
    network_->disconnect(this);
    network_->abort();
  }
  end(error, text);
}

void BoundedReply::dropAnswer() {
  // The web engine takes a failed synchronous reply that carries an HTTP
  // status as that answer (a 404 and its body): one without a status is a
  // network error to the page.
  ready_.clear();
  held_ = 0;
  setAttribute(QNetworkRequest::HttpStatusCodeAttribute, QVariant());
  setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QVariant());
}

void BoundedReply::end(NetworkError error, const QString& text) {
  if (ended_) return;
  ended_ = true;
  if (error != NoError) setError(error, text);
  setFinished(true);
  QPointer<BoundedReply> alive(this);
  if (error != NoError) Q_EMIT errorOccurred(error);
  if (!alive) return;
  Q_EMIT readChannelFinished();
  if (!alive) return;
  Q_EMIT finished();
}

void BoundedReply::abort() {
  if (on_abort_) on_abort_();
  if (!ended_) fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}

void BoundedReply::close() {
  abort();
  QNetworkReply::close();
}

qint64 BoundedReply::readData(char* data, qint64 max_size) {
  qint64 done = 0;
  while (done < max_size && !ready_.empty()) {
    const QByteArray& front = ready_.front();
    const qint64 n = qMin(max_size - done, static_cast<qint64>(front.size()) - ready_offset_);
    memcpy(data + done, front.constData() + ready_offset_, static_cast<size_t>(n));
    done += n;
    ready_offset_ += n;
    held_ -= n;
    if (ready_offset_ == front.size()) {
      ready_.pop_front();
      ready_offset_ = 0;
    }
  }
  // The rest of the body comes once the page has read down the read-ahead.
  if (done > 0) pumpLater();
  if (done == 0 && ended_) return -1;  // the end of the body
  return done;
}

}  // namespace

BoundedNetworkAccessManager::~BoundedNetworkAccessManager() {
  // As QNetworkAccessManager's own destructor does, but before this
  // manager's members go: each reply's going is told to it.
  qDeleteAll(findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly));
}

QNetworkReply* BoundedNetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                          QIODevice* outgoing_data) {
  QNetworkRequest asked = request;
  // Asking for the codings here keeps the network from unpacking a body
  // ahead of the bound: the reply unpacks it, step by step.
  if (!asked.hasRawHeader("Accept-Encoding")) asked.setRawHeader("Accept-Encoding", "gzip, deflate");
  // Another origin learns the page's origin, never its address and view token.
  if (asked.hasRawHeader("Referer")) {
    asked.setRawHeader("Referer", PageRefererFor(asked.rawHeader("Referer"), asked.url()));
  }
  // The engine follows a redirection with a request of its own, unless it
  // is a navigation's and was decided first. A GET that follows a POST's
  // redirection may be redirected in turn.
  const bool followed = op == GetOperation && takeRedirectedPost(asked.url(), asked.originatingObject());
  QNetworkReply* network = QNetworkAccessManager::createRequest(op, asked, outgoing_data);
  auto* reply = new BoundedReply(network, outgoing_data, kMaxReplyBytes, this);
  // Connected ahead of the engine, which connects once the reply is returned.
  if (op == PostOperation || followed) {
    const bool post = op == PostOperation;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, post] { noteRedirection(reply, post); });
    QPointer<BoundedNetworkAccessManager> self(this);  // a reply handed on may outlive it
    reply->setOnAbort([self, reply] {
      if (self) self->forgetRedirectionsOf(reply);
    });
    connect(reply, &QObject::destroyed, this, [this, reply] { forgetRedirectionsOf(reply); });
  }
  return reply;
}

void BoundedNetworkAccessManager::noteRedirection(QNetworkReply* reply, bool post) {
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
  // A POST answered 307 or 308 is sent on as a POST; a GET stays a GET.
  const bool to_get = post ? status >= 301 && status <= 303 : status >= 301 && status <= 308 && status != 304;
  if (!to_get || !target.isValid()) return;
  forgetRedirectionsOf(reply);  // the head may be told again
  const QString to = RedirectionKey(reply->url().resolved(target));
  const QObject* frame = reply->request().originatingObject();
  if (redirected_posts_.size() == kMaxRedirectedPosts) redirected_posts_.pop_front();
  redirected_posts_.push_back(Redirection{to, frame, reply});
}

bool BoundedNetworkAccessManager::takeRedirectedPost(const QUrl& url, const QObject* frame) {
  const QString key = RedirectionKey(url);
  for (auto it = redirected_posts_.begin(); it != redirected_posts_.end(); ++it) {
    if (Sends(key, frame, it->to, it->frame)) {
      redirected_posts_.erase(it);
      return true;
    }
  }
  return false;
}

bool BoundedNetworkAccessManager::redirectsTo(const QUrl& url, const QObject* frame) const {
  const QString key = RedirectionKey(url);
  for (const Redirection& r : redirected_posts_) {
    if (Sends(key, frame, r.to, r.frame)) return true;
  }
  return false;
}

void BoundedNetworkAccessManager::forgetRedirectedPosts(const QObject* frame) {
  for (auto it = redirected_posts_.begin(); it != redirected_posts_.end();) {
    it = it->frame == frame ? redirected_posts_.erase(it) : it + 1;
  }
}

void BoundedNetworkAccessManager::forgetRedirectionsOf(const QNetworkReply* reply) {
  for (auto it = redirected_posts_.begin(); it != redirected_posts_.end();) {
    it = it->from == reply ? redirected_posts_.erase(it) : it + 1;
  }
}

QNetworkReply* BoundedNetworkAccessManager::wrapForTesting(QNetworkReply* network) {
  return new BoundedReply(network, nullptr, kMaxReplyBytes, this);
}
