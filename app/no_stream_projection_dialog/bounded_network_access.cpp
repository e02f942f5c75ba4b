#include "app/no_stream_projection_dialog/bounded_network_access.h"

#include <zlib.h>

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <deque>

#include "app/log4z/app_log.h"

namespace {

// Packed bytes taken from the network's reply at a time, and unpacked bytes
// made from them at a time: the body held never passes the bound by more.
const qint64 kStepBytes = 64 << 10;

// Whether the `size` bytes at `data`, after the end of a gzip member, begin
// another member (gzip's two magic bytes).
bool NextGzipMember(bool gzip, const char* data, qint64 size) {
  return gzip && size >= 2 && static_cast<unsigned char>(data[0]) == 0x1f &&
         static_cast<unsigned char>(data[1]) == 0x8b;
}

// Hands the body of `network` to the page, unpacked, and fails once that
// passes `max_bytes`. Copies the network reply's headers (less the encoding
// and length of a body it unpacks) and attributes.
class BoundedReply : public QNetworkReply {
 public:
  BoundedReply(QNetworkReply* network, qint64 max_bytes, QObject* parent);
  ~BoundedReply() override;

  void abort() override;
  void close() override;
  qint64 bytesAvailable() const override { return held_ + QNetworkReply::bytesAvailable(); }
  bool isSequential() const override { return true; }

 protected:
  qint64 readData(char* data, qint64 max_size) override;

 private:
  enum class Packing { kNone, kGzip, kZlib, kRawDeflate };

  void takeMetaData();
  // Takes the head and hands it on; false when this reply has ended or is gone.
  bool onNetworkMetaData();
  // Takes what the network's reply holds; false when this reply has ended
  // (cut or failed) or is gone.
  bool take();
  // Adds unpacked bytes; false once the bound is passed (the reply is then cut).
  bool give(const char* data, qint64 size);
  bool unpack(const QByteArray& packed);
  bool startInflate(int window_bits);
  void onNetworkFinished();
  // Logs the cut and fails the reply.
  void cut();
  // Drops what is held, stops the network's reply and ends this one.
  void fail(NetworkError error, const QString& text);
  void end(NetworkError error, const QString& text);

  QPointer<QNetworkReply> network_;
  const qint64 max_bytes_;
  bool meta_taken_ = false;
  Packing packing_ = Packing::kNone;
  z_stream inflate_{};
  bool inflating_ = false;
  bool inflate_done_ = false;
  std::deque<QByteArray> ready_;  // unpacked, not yet read by the page
  qint64 ready_offset_ = 0;       // into ready_.front()
  qint64 held_ = 0;               // bytes in ready_ past the offset
  qint64 given_ = 0;              // unpacked bytes of the body so far
  qint64 received_ = 0;           // packed bytes of the body so far
  bool ended_ = false;
};

BoundedReply::BoundedReply(QNetworkReply* network, qint64 max_bytes, QObject* parent)
    : QNetworkReply(parent), network_(network), max_bytes_(max_bytes) {
  setOperation(network->operation());
  setRequest(network->request());
  setUrl(network->url());
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);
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
  connect(network, &QNetworkReply::metaDataChanged, this, [this] { onNetworkMetaData(); });
  connect(network, &QNetworkReply::readyRead, this, [this] { take(); });
  connect(network, &QNetworkReply::uploadProgress, this, &QNetworkReply::uploadProgress);
  connect(network, &QNetworkReply::finished, this, &BoundedReply::onNetworkFinished);
  // A synchronous request comes back finished.
  if (network->isFinished()) onNetworkFinished();
}

BoundedReply::~BoundedReply() {
  if (inflating_) inflateEnd(&inflate_);
  if (network_) {
    network_->disconnect(this);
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
    const QByteArray coding = network->rawHeader("Content-Encoding").trimmed().toLower();
    if (coding == "gzip" || coding == "x-gzip") {
      if (startInflate(16 + MAX_WBITS)) packing_ = Packing::kGzip;
    } else if (coding == "deflate") {
      if (startInflate(MAX_WBITS)) packing_ = Packing::kZlib;
    }
    // Any other coding was not asked for and is handed on as it came.
  }
  for (const RawHeaderPair& h : network->rawHeaderPairs()) {
    const QByteArray name = h.first.toLower();
    if (packing_ != Packing::kNone && (name == "content-encoding" || name == "content-length")) continue;
    setRawHeader(h.first, h.second);
  }
}

bool BoundedReply::onNetworkMetaData() {
  if (ended_ || network_ == nullptr) return false;
  network_->setReadBufferSize(BoundedNetworkAccessManager::kReadAheadBytes);
  takeMetaData();
  QPointer<BoundedReply> alive(this);
  Q_EMIT metaDataChanged();
  if (!alive || ended_) return false;
  // A body announced larger than the bound is refused before it comes.
  const QVariant declared = header(QNetworkRequest::ContentLengthHeader);
  if (packing_ == Packing::kNone && declared.isValid() && declared.toLongLong() > max_bytes_) {
    cut();
    return false;
  }
  return true;
}

bool BoundedReply::startInflate(int window_bits) {
  if (inflating_) inflateEnd(&inflate_);
  inflate_ = z_stream();
  inflating_ = inflateInit2(&inflate_, window_bits) == Z_OK;
  return inflating_;
}

bool BoundedReply::take() {
  if (ended_ || network_ == nullptr) return false;
  if (!meta_taken_ && !onNetworkMetaData()) return false;
  QPointer<BoundedReply> alive(this);
  const qint64 before = given_;
  while (network_->bytesAvailable() > 0) {
    const QByteArray packed = network_->read(kStepBytes);
    if (packed.isEmpty()) break;
    const bool going = packing_ == Packing::kNone ? give(packed.constData(), packed.size()) : unpack(packed);
    if (!alive) return false;
    if (!going) return false;
  }
  if (given_ == before) return true;
  const QVariant declared = header(QNetworkRequest::ContentLengthHeader);
  Q_EMIT downloadProgress(given_, declared.isValid() ? declared.toLongLong() : -1);
  if (!alive || ended_) return false;
  Q_EMIT readyRead();
  return alive && !ended_;
}

bool BoundedReply::give(const char* data, qint64 size) {
  if (size <= 0) return true;
  given_ += size;
  if (given_ > max_bytes_) {
    cut();
    return false;
  }
  ready_.emplace_back(data, static_cast<int>(size));
  held_ += size;
  return true;
}

bool BoundedReply::unpack(const QByteArray& packed) {
  // What arrives counts too: a stream that unpacks to little or nothing, or
  // bytes after its end, must not go on for ever. A packed body past the
  // bound unpacks past it anyway.
  received_ += packed.size();
  if (received_ > max_bytes_) {
    cut();
    return false;
  }
  if (inflate_done_) {
    // gzip members may follow one another; what follows the end of any
    // other stream is not body.
    if (!NextGzipMember(packing_ == Packing::kGzip, packed.constData(), packed.size()) ||
        inflateReset(&inflate_) != Z_OK) {
      return true;
    }
    inflate_done_ = false;
  }
  QByteArray out(static_cast<int>(kStepBytes), Qt::Uninitialized);
  const uLong taken_before = inflate_.total_in;
  inflate_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
  inflate_.avail_in = static_cast<uInt>(packed.size());
  for (;;) {
    inflate_.next_out = reinterpret_cast<Bytef*>(out.data());
    inflate_.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&inflate_, Z_NO_FLUSH);
    if (result == Z_DATA_ERROR && packing_ == Packing::kZlib && inflate_.total_out == 0 && taken_before == 0 &&
        startInflate(-MAX_WBITS)) {
      // "deflate" without its zlib wrapper, as some servers send it.
      packing_ = Packing::kRawDeflate;
      inflate_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
      inflate_.avail_in = static_cast<uInt>(packed.size());
      continue;
    }
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      APP_LOG_DEBUG("page reply not unpacked: %s", url().path(QUrl::FullyEncoded).toUtf8().constData());
      fail(ProtocolFailure, QStringLiteral("the reply's body could not be unpacked"));
      return false;
    }
    if (!give(out.constData(), out.size() - static_cast<qint64>(inflate_.avail_out))) return false;
    if (result == Z_STREAM_END && inflate_.avail_in > 0 &&
        NextGzipMember(packing_ == Packing::kGzip, reinterpret_cast<const char*>(inflate_.next_in),
                       inflate_.avail_in) &&
        inflateReset(&inflate_) == Z_OK) {
      continue;
    }
    inflate_done_ = result == Z_STREAM_END;
    // Done with this piece once its input is used and no output is pending
    // (pending output fills the whole step).
    if (inflate_done_ || result == Z_BUF_ERROR || (inflate_.avail_in == 0 && inflate_.avail_out > 0)) break;
  }
  return true;
}

void BoundedReply::onNetworkFinished() {
  if (ended_ || network_ == nullptr) return;
  takeMetaData();
  if (network_->error() == NoError && !take()) return;
  QNetworkReply* network = network_;
  end(network->error(), network->errorString());
}

void BoundedReply::cut() {
  APP_LOG_DEBUG("page reply too large: %s", url().path(QUrl::FullyEncoded).toUtf8().constData());
  fail(OperationCanceledError, QStringLiteral("page reply too large"));
}

void BoundedReply::fail(NetworkError error, const QString& text) {
  ready_.clear();
  held_ = 0;
  if (network_) {
    network_->disconnect(this);
    network_->abort();
  }
  end(error, text);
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
  if (done == 0 && ended_) return -1;  // the end of the body
  return done;
}

}  // namespace

QNetworkReply* BoundedNetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                          QIODevice* outgoing_data) {
  QNetworkRequest asked = request;
  // Asking for the codings here keeps the network from unpacking a body
  // ahead of the bound: the reply unpacks it, step by step.
  if (!asked.hasRawHeader("Accept-Encoding")) asked.setRawHeader("Accept-Encoding", "gzip, deflate");
  QNetworkReply* network = QNetworkAccessManager::createRequest(op, asked, outgoing_data);
  return new BoundedReply(network, kMaxReplyBytes, this);
}
