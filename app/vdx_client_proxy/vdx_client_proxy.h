// Client of the two document web services: uploads a document to the
// file-storage service once per content (cache keyed by its MD5) and obtains
// viewer URLs for the stored file from the document-preview service.
//
// Every request runs synchronously on the calling (UI) thread in a nested
// event loop bounded by settings.request_timeout_ms; the result is the
// function's return value, empty on failure. Request URLs, tokens and viewer
// URLs are written to no log. Owned by the main window; no parent.
//
// Bounds: an answer larger than kMaxAnswerBytes (by its announced length, as
// it arrives, or as it is unpacked: the client asks for gzip and deflate
// itself and unpacks them step by step) is aborted and fails the request as
// a network error does ("reply too large", "reply error 5"). A packed answer
// that cannot be unpacked, or whose stream the transport ended before its
// end marker, fails the request ("reply not unpacked"). A token or file id longer than 64 KiB
// fails the request before anything is sent or returned ("token too long",
// "file id too long"). Viewer links are returned whole, however long; the
// caller judges where they fit. The upload streams the file through
// UploadFileDevice: a file that changes while it is sent fails the upload.
// An id is cached under the digest of the bytes its upload sent, so a
// document that changed between its digest and its upload leaves no id
// under the digest of other content. With setMaxUploadBytes, a file of that
// size or more when its upload opens it is not sent ("File too large").
#ifndef APP_VDX_CLIENT_PROXY_VDX_CLIENT_PROXY_H_
#define APP_VDX_CLIENT_PROXY_VDX_CLIENT_PROXY_H_

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <map>

#include "app/settings/app_settings.h"

class QNetworkReply;

// Raw 16-byte MD5 of the file's content, read in chunks of at most 4,096
// bytes; empty when the file cannot be opened.
QByteArray getFileMd5(const QString& path);

class VdxClientProxy : public QObject {
  Q_OBJECT

 public:
  // Far above any real answer: the services answer a token, an id or a few
  // view tokens in a few hundred bytes to a few KiB of JSON.
  static constexpr qint64 kMaxAnswerBytes = 4 << 20;
  // How far the network thread may read ahead of the answer taken so far.
  static constexpr qint64 kReadAheadBytes = 64 << 10;

  explicit VdxClientProxy(const DocServiceSettings& settings, QObject* parent = nullptr);
  ~VdxClientProxy() override;

  int init();
  int terminate();

  // Files of `bytes` or more are not uploaded; 0 (the default): no limit.
  void setMaxUploadBytes(qint64 bytes) { max_upload_bytes_ = bytes; }

  // File id for the file at `path` (UTF-8), uploading it only when its
  // content has no id yet.
  QByteArray getFileIdByFilePath(const QByteArray& path);
  QByteArray getTokenFromCoffer();
  // Uploads the file with `token`; emits onUploadProgress while sending.
  QByteArray getFileIdFromCoffer(const QByteArray& token, const QByteArray& path);
  // Asks for `tokenCount` view tokens; one viewer URL per non-empty string
  // token received, in the service's order, for at most the first
  // `tokenCount` of them. Only the file name of `path` is used.
  QList<QByteArray> getUrlByFileId(const QByteArray& fileId, const QByteArray& path, int tokenCount);

  // Names of settings that document mode needs but are empty.
  QStringList missingSettings() const;

 Q_SIGNALS:
  void onUploadProgress(int uploadProgress);

 public Q_SLOTS:
  void uploadProgress(qlonglong bytesSent, qlonglong bytesTotal);

 private:
  // Waits for `reply`; true with the body of a 2xx answer.
  bool waitForReply(QNetworkReply* reply, const char* timeout_line, QByteArray* body);
  // getFileIdFromCoffer; `sent_md5` (may be null) gets the raw MD5 of the
  // whole file as sent, empty when not all of it was.
  QByteArray upload(const QByteArray& token, const QByteArray& path, QByteArray* sent_md5);

  const DocServiceSettings settings_;
  std::map<QByteArray, QByteArray> file_id_cache_;
  qint64 max_upload_bytes_ = 0;
};

#endif  // APP_VDX_CLIENT_PROXY_VDX_CLIENT_PROXY_H_
