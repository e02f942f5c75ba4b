#include "app/vdx_client_proxy/vdx_client_proxy.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "app/doc_answers/doc_answers.h"
#include "app/log4z/app_log.h"
#include "app/packed_body/body_unpacker.h"
#include "app/vdx_client_proxy/upload_file_device.h"

namespace {

const qint64 kMd5Chunk = 4096;

// Longest upload token and file id taken. Services sign their tokens, and
// signed tokens run from a few hundred bytes to several KiB; 64 KiB is far
// above any of them. An id goes back in the view-token request's query,
// where servers take request lines of 8 KiB to a few MiB, so a longer one
// could not be used: it fails the upload at once rather than after a
// "Document transfer success".
const int kMaxTokenBytes = 64 << 10;
const int kMaxFileIdBytes = 64 << 10;

// Unpacked bytes made from the answer at a time: the answer held never passes
// the bound by more.
const int kUnpackStepBytes = 64 << 10;

// The request, asking for the packings the client unpacks itself: asked for
// here, they reach the client as sent, and the network does not unpack them
// ahead of the answer's bound. The same codings the network asks for by
// default, so the services see the request they always saw.
QNetworkRequest AskingPacked(QNetworkRequest request) {
  request.setRawHeader("Accept-Encoding", "gzip, deflate");
  return request;
}

QByteArray Md5Hex(const QString& text) {
  return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex();
}

// Query values are percent-encoded so that a value holding "&", "#", "+" or
// "%" cannot change the query the service checks the signature against.
QString Enc(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

QString FileName(const QString& path) {
  QFileInfo info(path);
  return info.baseName() + "." + info.completeSuffix();
}

// A quote or line break in a file name would end the header value early.
QByteArray DispositionFileName(const QString& name) {
  QByteArray out = name.toUtf8();
  out.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
  return out;
}

// Logs an answer that was not JSON at all.
void NoteBadJson(bool bad_json) {
  if (bad_json) APP_LOG_DEBUG("parse json failed");
}

bool ReportMissing(const QStringList& missing) {
  if (missing.isEmpty()) return false;
  APP_LOG_WARN("document service settings missing: %s", missing.join(", ").toUtf8().constData());
  return true;
}

}  // namespace

QByteArray getFileMd5(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    qDebug() << "file open error.";
    return QByteArray();
  }
  QCryptographicHash hash(QCryptographicHash::Md5);
  const qint64 size = file.size();
  qint64 done = 0;
  char buf[kMd5Chunk];
  while (done < size) {
    qint64 n = file.read(buf, qMin(kMd5Chunk, size - done));
    if (n <= 0) break;
    hash.addData(buf, static_cast<int>(n));
    done += n;
  }
  file.close();
  return hash.result();
}

VdxClientProxy::VdxClientProxy(const DocServiceSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings) {}

VdxClientProxy::~VdxClientProxy() = default;

int VdxClientProxy::init() { return 0; }

int VdxClientProxy::terminate() { return 0; }

QStringList VdxClientProxy::missingSettings() const {
  return settings_.MissingForUpload() + settings_.MissingForViewUrls();
}

bool VdxClientProxy::waitForReply(QNetworkReply* reply, const char* timeout_line, QByteArray* body) {
  QTimer timer;
  timer.setSingleShot(true);
  QEventLoop loop;
  // The answer is taken as it arrives, unpacked step by step when it came
  // packed, and one larger than the bound (announced, received, or
  // unpacked) is aborted; the network thread reads no further ahead than the
  // reply's small read buffer, so no more than the bound, that buffer and one
  // step is ever held. The abort ends the request as a network error. The
  // guard's connections end with this call.
  reply->setReadBufferSize(kReadAheadBytes);
  QObject guard;
  QByteArray received;
  qint64 received_bytes = 0;  // as they came, packed or not
  std::unique_ptr<BodyUnpacker> unpacker;
  bool head_taken = false;
  bool too_large = false;
  bool not_unpacked = false;
  auto take = [reply, &received, &received_bytes, &unpacker, &head_taken, &too_large, &not_unpacked] {
    if (too_large || not_unpacked) return;
    if (!head_taken) {
      head_taken = true;
      // Any other coding was not asked for and is taken as it came.
      if (BodyUnpacker::Unpacks(reply->rawHeader("Content-Encoding"))) unpacker.reset(new BodyUnpacker);
    }
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    too_large = declared.isValid() && declared.toLongLong() > kMaxAnswerBytes;
    while (!too_large && !not_unpacked) {
      const QByteArray piece = reply->read(kReadAheadBytes);
      if (piece.isEmpty()) break;
      received_bytes += piece.size();
      too_large = received_bytes > kMaxAnswerBytes;
      if (too_large) break;
      if (!unpacker) {
        received.append(piece);
        continue;
      }
      unpacker->give(piece);
      while (!unpacker->wantsInput()) {
        QByteArray out;
        if (!unpacker->step(kUnpackStepBytes, &out)) {
          not_unpacked = true;
          break;
        }
        too_large = received.size() + static_cast<qint64>(out.size()) > kMaxAnswerBytes;
        if (too_large) break;
        received.append(out);
      }
    }
    if (too_large || not_unpacked) {
      received.clear();
      unpacker.reset();
      if (!reply->isFinished()) reply->abort();
    }
  };
  // An upload's request starts after post() has returned, from an event
  // post() queued, and does not hear of a limit set before it started: the
  // limit is set again by the event queued next (so the network thread has
  // it before the body is out, however late this thread runs), while the
  // body goes out and once the answer's head is in.
  QMetaObject::invokeMethod(
      &guard, [reply] { reply->setReadBufferSize(kReadAheadBytes); }, Qt::QueuedConnection);
  connect(reply, &QNetworkReply::uploadProgress, &guard, [reply] { reply->setReadBufferSize(kReadAheadBytes); });
  connect(reply, &QNetworkReply::metaDataChanged, &guard, [reply, take] {
    reply->setReadBufferSize(kReadAheadBytes);
    take();
  });
  connect(reply, &QNetworkReply::readyRead, &guard, take);
  connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  QMetaObject::Connection finished = connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QMetaObject::Connection failed = connect(reply, &QNetworkReply::errorOccurred, &loop, &QEventLoop::quit);
  timer.start(settings_.request_timeout_ms);
  if (!reply->isFinished()) loop.exec();
  if (!timer.isActive() && !reply->isFinished()) {
    APP_LOG_DEBUG("%s", timeout_line);
    disconnect(finished);
    disconnect(failed);
    reply->abort();
    return false;
  }
  timer.stop();
  if (reply->error() == QNetworkReply::NoError) {
    take();  // what came with the end
    // The transport ended before the packed stream did.
    if (unpacker && !unpacker->whole()) not_unpacked = true;
  }
  if (too_large) APP_LOG_DEBUG("reply too large");
  if (not_unpacked) APP_LOG_DEBUG("reply not unpacked");
  if (reply->error() != QNetworkReply::NoError) {
    APP_LOG_DEBUG("reply error %d", static_cast<int>(reply->error()));
    return false;
  }
  if (too_large || not_unpacked) return false;
  int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status < 200 || status > 299) return false;
  *body = received;
  return true;
}

QByteArray VdxClientProxy::getTokenFromCoffer() {
  QStringList missing;
  if (settings_.coffer_token_api.isEmpty()) missing << "COFFER_TOKEN_HTTP_GET_API";
  if (settings_.coffer_app_key.isEmpty()) missing << "COFFER_TEST_APP_KEY";
  if (settings_.coffer_app_secret.isEmpty()) missing << "COFFER_TEST_APP_SECRET";
  if (ReportMissing(missing)) return QByteArray();

  const QString timestamp = QString::number(QDateTime::currentMSecsSinceEpoch());
  const QString signature =
      QString::fromLatin1(Md5Hex(settings_.coffer_app_key + timestamp + settings_.coffer_app_secret));
  const QString url = settings_.coffer_token_api + "timestamp=" + Enc(timestamp) + "&" + "appKey=" +
                      Enc(settings_.coffer_app_key) + "&" + "signature=" + Enc(signature);

  std::unique_ptr<QNetworkAccessManager> manager(new QNetworkAccessManager);
  QNetworkReply* reply = manager->get(AskingPacked(QNetworkRequest(QUrl(url, QUrl::TolerantMode))));
  QByteArray body;
  if (!waitForReply(reply, "get token reply time out", &body)) return QByteArray();
  bool bad_json = false;
  QByteArray token = CofferTokenFromAnswer(body, &bad_json);
  NoteBadJson(bad_json);
  if (token.size() > kMaxTokenBytes) {
    APP_LOG_DEBUG("token too long");
    return QByteArray();
  }
  return token;
}

QByteArray VdxClientProxy::getFileIdFromCoffer(const QByteArray& token, const QByteArray& path) {
  return upload(token, path, nullptr);
}

QByteArray VdxClientProxy::upload(const QByteArray& token, const QByteArray& path, QByteArray* sent_md5) {
  if (token.isEmpty()) {
    APP_LOG_DEBUG("token is null");
    return QByteArray();
  }
  if (token.size() > kMaxTokenBytes) {
    APP_LOG_DEBUG("token too long");
    return QByteArray();
  }
  const QString file_path = QString::fromUtf8(path);
  if (!QFileInfo::exists(file_path)) {
    APP_LOG_DEBUG("File Does not exist");
    return QByteArray();
  }
  if (settings_.coffer_file_api.isEmpty()) {
    ReportMissing({"COFFER_FILE_ID_HTTP_POST_API"});
    return QByteArray();
  }

  std::unique_ptr<QNetworkAccessManager> manager(new QNetworkAccessManager);
  QHttpMultiPart* multi_part = new QHttpMultiPart(QHttpMultiPart::FormDataType, manager.get());
  // The multipart body announces the file's size at open; the device gives
  // exactly that many bytes or fails the upload.
  UploadFileDevice* file = new UploadFileDevice(file_path, multi_part);
  if (!file->open(QIODevice::ReadOnly)) {
    APP_LOG_DEBUG("File can not be opened");
    return QByteArray();
  }
  // Judged on the size the device gives, which is what would be sent.
  if (max_upload_bytes_ > 0 && file->size() >= max_upload_bytes_) {
    APP_LOG_DEBUG("File too large");
    return QByteArray();
  }

  QHttpPart token_part;
  token_part.setHeader(QNetworkRequest::ContentDispositionHeader, QVariant("form-data; name=\"token\""));
  token_part.setBody(token);

  QHttpPart file_part;
  file_part.setHeader(QNetworkRequest::ContentTypeHeader, QVariant(QMimeDatabase().mimeTypeForFile(file_path).name()));
  file_part.setRawHeader("Content-Disposition",
                         "form-data; name=\"file\"; filename=\"" + DispositionFileName(FileName(file_path)) + "\"");
  file_part.setBodyDevice(file);

  multi_part->append(token_part);
  multi_part->append(file_part);

  QNetworkRequest request(QUrl(settings_.coffer_file_api, QUrl::TolerantMode));
  QNetworkReply* reply = manager->post(AskingPacked(request), multi_part);
  connect(reply, &QNetworkReply::uploadProgress, this, &VdxClientProxy::uploadProgress);
  QByteArray body;
  if (!waitForReply(reply, "get file id reply time out", &body)) return QByteArray();
  if (sent_md5 != nullptr) *sent_md5 = file->sentMd5();
  qDebug() << "get  file id reply=" << body;
  bool bad_json = false;
  QByteArray file_id = CofferFileIdFromAnswer(body, &bad_json);
  NoteBadJson(bad_json);
  if (file_id.isEmpty()) return QByteArray();
  if (file_id.size() > kMaxFileIdBytes) {
    APP_LOG_DEBUG("file id too long");
    return QByteArray();
  }
  qDebug() << "file_id=" << file_id;
  return file_id;
}

QByteArray VdxClientProxy::getFileIdByFilePath(const QByteArray& path) {
  qDebug() << "start get md5";
  QByteArray key = getFileMd5(QString::fromUtf8(path)).toHex();
  qDebug() << "finish get md5" << key;
  auto cached = file_id_cache_.find(key);
  if (!key.isEmpty() && cached != file_id_cache_.end()) return cached->second;

  QByteArray token = getTokenFromCoffer();
  QByteArray sent_md5;
  QByteArray file_id = upload(token, path, &sent_md5);
  // The id is of the bytes the upload sent, which differ from those digested
  // above when the document changed in between (a save while the token was
  // asked for): it is filed under their digest, never under the key, which
  // would hand it out later for content it does not hold. An upload that
  // did not send the whole file leaves no entry.
  if (!file_id.isEmpty() && !sent_md5.isEmpty()) file_id_cache_[sent_md5.toHex()] = file_id;
  return file_id;
}

QList<QByteArray> VdxClientProxy::getUrlByFileId(const QByteArray& fileId, const QByteArray& path, int tokenCount) {
  if (fileId.isEmpty()) {
    APP_LOG_DEBUG("file_id is null");
    return {};
  }
  if (fileId.size() > kMaxFileIdBytes) {
    APP_LOG_DEBUG("file id too long");
    return {};
  }
  if (ReportMissing(settings_.MissingForViewUrls())) return {};

  const QString timestamp = QString::number(QDateTime::currentMSecsSinceEpoch());
  const QString source = QString::fromUtf8(fileId);
  const QString signature =
      QString::fromLatin1(Md5Hex(settings_.vdx_app_name + settings_.vdx_app_key + source + timestamp));
  const QString name = FileName(QString::fromUtf8(path));
  const QString url = settings_.vdx_get_file_url_api + "ftime=" + Enc(timestamp) + "&" + "appName=" +
                      Enc(settings_.vdx_app_name) + "&" + "fileName=" + Enc(name) + "&" + "source=" + Enc(source) +
                      "&" + "token=" + Enc(signature) + "&" + "tokenCount=" + QString::number(tokenCount);

  std::unique_ptr<QNetworkAccessManager> manager(new QNetworkAccessManager);
  QNetworkReply* reply = manager->get(AskingPacked(QNetworkRequest(QUrl(url, QUrl::TolerantMode))));
  QByteArray body;
  if (!waitForReply(reply, "get url time out", &body)) return {};
  bool bad_json = false;
  // A link is made only for each token asked for: an answer within its bound
  // may still list hundreds of thousands of tokens.
  const QStringList tokens = ViewTokensFromAnswer(body, &bad_json, qMax(tokenCount, 0));
  NoteBadJson(bad_json);

  QList<QByteArray> urls;
  // Whether a link fits where it goes (the local window, a box) is the
  // caller's to judge; the answer's bound keeps them all small enough to hold.
  for (const QString& t : tokens) {
    urls << (settings_.vdx_view_doc_api + "viewToken=" + Enc(t) + "&pptStatusBar=hide" +
             "&logo=beamora_logo.png")
                .toUtf8();
  }
  return urls;
}

void VdxClientProxy::uploadProgress(qlonglong bytesSent, qlonglong bytesTotal) {
  if (bytesSent == 0 || bytesTotal == 0) return;
  int percent = static_cast<int>(static_cast<double>(bytesSent) / static_cast<double>(bytesTotal) * 100.0);
  APP_LOG_DEBUG("upload file progress = %d", percent);
  Q_EMIT onUploadProgress(percent);
}
