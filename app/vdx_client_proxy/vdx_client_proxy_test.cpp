// The document-service client against the stand-ins (tools/doc_services) on
// loopback. Application log lines are collected through the log kit's test
// sink, Qt debug lines through a message handler.
#include "app/vdx_client_proxy/vdx_client_proxy.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "app/log4z/log4z.h"
#include "testing/doc_services/doc_services_process.h"
#include "testing/page_server/one_answer_server.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "app_vdx_client_proxy_test";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QCoreApplication* app_ = nullptr;
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

std::mutex g_lines_mutex;
std::vector<std::string> g_app_lines;
std::vector<std::string> g_debug_lines;

void CollectDebug(QtMsgType, const QMessageLogContext&, const QString& msg) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  g_debug_lines.push_back(msg.toStdString());
}

// The message part of "[pc_ui] message ( file ) : line".
std::string Message(const std::string& line) {
  size_t begin = line.find("] ");
  size_t end = line.rfind(" ( ");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return line;
  return line.substr(begin + 2, end - begin - 2);
}

// Peak resident memory of this process since the last ResetPeakMemory, in
// kB (VmHWM); -1 when the kernel does not tell.
long PeakMemoryKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

class VdxClientProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, services_.port());
    {
      std::lock_guard<std::mutex> lock(g_lines_mutex);
      g_app_lines.clear();
      g_debug_lines.clear();
    }
    ILog4zManager::GetInstance()->SetSinkForTesting([](int, const std::string& text) {
      std::lock_guard<std::mutex> lock(g_lines_mutex);
      g_app_lines.push_back(Message(text));
    });
    qInstallMessageHandler(CollectDebug);
  }
  void TearDown() override {
    qInstallMessageHandler(nullptr);
    ILog4zManager::GetInstance()->SetSinkForTesting(nullptr);
  }

  // `base`: where the services are asked ("http://127.0.0.1:PORT"); the
  // stand-ins when empty.
  DocServiceSettings Settings(int request_timeout_ms = kRequestTimeoutMs, QString base = QString()) {
    if (base.isEmpty()) base = QString::fromStdString(services_.base_url());
    DocServiceSettings s;
    s.coffer_token_api = base + "/rest/1.0/token?";
    s.coffer_file_api = base + "/rest/1.0/file";
    s.vdx_get_file_url_api = base + "/getPreviewUrl?";
    s.vdx_view_doc_api = base + "/viewDoc?";
    s.vdx_app_name = QString::fromStdString(keys_.vdx_app_name);
    s.vdx_app_key = QString::fromStdString(keys_.vdx_app_key);
    s.coffer_app_key = QString::fromStdString(keys_.coffer_app_key);
    s.coffer_app_secret = QString::fromStdString(keys_.coffer_app_secret);
    s.request_timeout_ms = request_timeout_ms;
    return s;
  }

  QByteArray MakeFile(const QString& name, const QByteArray& content) {
    QString path = dir_.path() + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path.toUtf8();
  }

  QJsonObject Stats() {
    return QJsonDocument::fromJson(QByteArray::fromStdString(services_.Command("stats"))).object();
  }
  int Count(const char* key) { return Stats().value(key).toInt(); }
  void Mode(const std::string& endpoint, const std::string& mode) {
    ASSERT_NE(std::string::npos, services_.Command("mode " + endpoint + " " + mode).find("ok"));
  }

  static std::vector<std::string> AppLines() {
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    return g_app_lines;
  }
  static std::vector<std::string> DebugLines() {
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    return g_debug_lines;
  }
  static void ClearLines() {
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    g_app_lines.clear();
    g_debug_lines.clear();
  }

  // The answers the stand-ins cut ({endpoint, sent, client_closed}), once
  // `count` of them have been recorded (30 s at most).
  QJsonArray CutAnswers(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QJsonArray cut;
    while ((cut = Stats().value("cut_answers").toArray()).size() < count &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cut;
  }
  static bool HasLine(const std::string& line) {
    std::vector<std::string> lines = AppLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  DocServicesKeys keys_;
  // Long enough for a loaded machine to answer a request of a few KiB; a
  // "hang" answer comes far later still, so those cases time out all the same.
  static constexpr int kRequestTimeoutMs = 5000;
  // The client's own limit, for cases without a hang whose answers run to
  // MiBs: a loaded machine may take longer than kRequestTimeoutMs over them.
  static constexpr int kLargeAnswerTimeoutMs = 60000;
  DocServicesProcess services_{keys_, 60.0};
  QTemporaryDir dir_;
};

TEST_F(VdxClientProxyTest, SameContentUploadsOnceAndViewUrlsUseTheLaterName) {
  VdxClientProxy client(Settings());
  QSignalSpy progress(&client, &VdxClientProxy::onUploadProgress);
  QByteArray content(300000, 'p');
  QByteArray first = MakeFile("my deck.pptx", content);
  QByteArray id = client.getFileIdByFilePath(first);
  ASSERT_FALSE(id.isEmpty()) << Stats().value("rejected").toArray().size();
  EXPECT_EQ(1, Count("token_requests"));
  EXPECT_EQ(1, Count("upload_requests"));
  QJsonObject upload = Stats().value("last_upload").toObject();
  EXPECT_EQ("my deck.pptx", upload.value("filename").toString());  // the upload keeps the blank
  EXPECT_EQ(300000, upload.value("size").toInt());
  EXPECT_EQ(QString(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()), upload.value("md5").toString());
  EXPECT_FALSE(upload.value("content_type").toString().isEmpty());
  ASSERT_GE(progress.count(), 1);
  int last = 0;
  for (const QList<QVariant>& p : progress) {
    EXPECT_GE(p.at(0).toInt(), last);
    last = p.at(0).toInt();
  }
  EXPECT_EQ(100, last);

  EXPECT_EQ(id, client.getFileIdByFilePath(first));
  QByteArray second = MakeFile("copy b.ppt", content);
  EXPECT_EQ(id, client.getFileIdByFilePath(second));
  EXPECT_EQ(1, Count("token_requests"));
  EXPECT_EQ(1, Count("upload_requests"));

  QList<QByteArray> urls = client.getUrlByFileId(id, second, 3);
  ASSERT_EQ(3, urls.size());
  QJsonObject preview = Stats().value("last_preview").toObject();
  EXPECT_EQ("copy b.ppt", preview.value("query").toObject().value("fileName").toArray().at(0).toString());
  EXPECT_EQ("copy%20b.ppt", preview.value("raw_file_name").toString());
  EXPECT_EQ("3", preview.value("query").toObject().value("tokenCount").toArray().at(0).toString());
  const QByteArray prefix = QByteArray::fromStdString(services_.base_url()) + "/viewDoc?viewToken=";
  for (const QByteArray& url : urls) {
    EXPECT_TRUE(url.startsWith(prefix)) << url.constData();
    EXPECT_TRUE(url.endsWith("&pptStatusBar=hide&logo=beamora_logo.png")) << url.constData();
  }
  EXPECT_TRUE(Stats().value("rejected").toArray().isEmpty());

  // A changed content is a new key.
  QFile f(QString::fromUtf8(first));
  ASSERT_TRUE(f.open(QIODevice::Append));
  f.write("x");
  f.close();
  EXPECT_FALSE(client.getFileIdByFilePath(first).isEmpty());
  EXPECT_EQ(2, Count("upload_requests"));
}

TEST_F(VdxClientProxyTest, FailedUploadIsTriedAgainTokenFirst) {
  VdxClientProxy client(Settings());
  QByteArray path = MakeFile("a.pptx", "slides");
  Mode("file", "hang");
  EXPECT_TRUE(client.getFileIdByFilePath(path).isEmpty());
  std::vector<std::string> lines = AppLines();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "get file id reply time out"));
  Mode("file", "ok");
  EXPECT_FALSE(client.getFileIdByFilePath(path).isEmpty());
  EXPECT_EQ(2, Count("token_requests"));
  EXPECT_EQ(2, Count("upload_requests"));
}

TEST_F(VdxClientProxyTest, FailedAnswersGiveEmptyResultsWithTheirLines) {
  struct Case {
    const char* endpoint;
    const char* mode;
    std::vector<std::string> app_lines;  // exactly these lines
  } cases[] = {
      {"token", "redirect", {"token is null"}},
      {"token", "notjson", {"parse json failed", "token is null"}},
      {"token", "badshape", {"token is null"}},
      {"token", "error", {"reply error 401", "token is null"}},
      {"token", "hang", {"get token reply time out", "token is null"}},
      {"file", "redirect", {}},
      {"file", "notjson", {"parse json failed"}},
      {"file", "numberid", {}},
      {"preview", "redirect", {}},
      {"preview", "notjson", {"parse json failed"}},
      {"preview", "badshape", {}},
      {"preview", "none", {}},
      {"preview", "hang", {"get url time out"}},
  };
  QByteArray path = MakeFile("doc.pptx", "deck");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.endpoint) + " " + c.mode);
    VdxClientProxy client(Settings());
    Mode(c.endpoint, c.mode);
    ClearLines();
    if (std::string(c.endpoint) == "preview") {
      EXPECT_TRUE(client.getUrlByFileId("fid1", path, 2).isEmpty());
    } else {
      EXPECT_TRUE(client.getFileIdByFilePath(path).isEmpty());
    }
    std::vector<std::string> lines;
    for (const std::string& l : AppLines()) {
      if (l.rfind("upload file progress", 0) != 0) lines.push_back(l);
    }
    EXPECT_EQ(c.app_lines, lines);
    Mode(c.endpoint, "ok");
  }
  // The file id answer is shown on the debug stream before it is parsed.
  VdxClientProxy client(Settings());
  Mode("file", "numberid");
  ClearLines();
  EXPECT_TRUE(client.getFileIdByFilePath(path).isEmpty());
  std::vector<std::string> debug = DebugLines();
  EXPECT_NE(debug.end(), std::find(debug.begin(), debug.end(), "get  file id reply= \"{\\\"data\\\": {\\\"id\\\": 12345}}\""));
}

TEST_F(VdxClientProxyTest, WrongSecretOrUnreachableServiceIsANetworkError) {
  DocServiceSettings wrong = Settings();
  wrong.coffer_app_secret = "ffffffffffffffffffffffffffffffff";
  EXPECT_TRUE(VdxClientProxy(wrong).getTokenFromCoffer().isEmpty());
  EXPECT_EQ(std::vector<std::string>{"reply error 201"}, AppLines());  // 403
  EXPECT_EQ(1, Stats().value("rejected").toArray().size());

  ClearLines();
  DocServiceSettings closed = Settings();
  closed.coffer_token_api = "http://127.0.0.1:1/rest/1.0/token?";
  EXPECT_TRUE(VdxClientProxy(closed).getTokenFromCoffer().isEmpty());
  EXPECT_EQ(std::vector<std::string>{"reply error 1"}, AppLines());  // connection refused
}

TEST_F(VdxClientProxyTest, EmptyMissingAndUnreadableFiles) {
  VdxClientProxy client(Settings());
  QByteArray empty = MakeFile("empty.pptx", "");
  EXPECT_FALSE(client.getFileIdByFilePath(empty).isEmpty());
  EXPECT_EQ(0, Stats().value("last_upload").toObject().value("size").toInt(-1));
  std::vector<std::string> debug = DebugLines();
  EXPECT_NE(debug.end(), std::find(debug.begin(), debug.end(), "finish get md5 \"d41d8cd98f00b204e9800998ecf8427e\""));

  ClearLines();
  EXPECT_TRUE(client.getFileIdByFilePath(QFile::encodeName(dir_.path() + "/missing.pptx")).isEmpty());
  EXPECT_EQ(std::vector<std::string>{"File Does not exist"}, AppLines());

  // A folder exists but cannot be read as a file.
  ClearLines();
  QDir(dir_.path()).mkdir("folder.pptx");
  EXPECT_TRUE(client.getFileIdByFilePath(QFile::encodeName(dir_.path() + "/folder.pptx")).isEmpty());
  debug = DebugLines();
  EXPECT_NE(debug.end(), std::find(debug.begin(), debug.end(), "file open error."));
  EXPECT_NE(debug.end(), std::find(debug.begin(), debug.end(), "finish get md5 \"\""));
  EXPECT_EQ(std::vector<std::string>{"File can not be opened"}, AppLines());

  int uploads = Count("upload_requests");
  ClearLines();
  EXPECT_TRUE(client.getFileIdFromCoffer("", empty).isEmpty());
  EXPECT_TRUE(client.getUrlByFileId("", empty, 2).isEmpty());
  EXPECT_EQ((std::vector<std::string>{"token is null", "file_id is null"}), AppLines());
  EXPECT_EQ(uploads, Count("upload_requests"));
  EXPECT_EQ(0, Count("preview_requests"));
}

// Answers whose body never ends: the client stops reading at its bound and
// closes the connection long before the stand-in's cut (64 MiB beyond what
// the kernels may hold of the connection), the request
// fails as a network error does, and the process's memory grows by little
// more than the bound.
TEST_F(VdxClientProxyTest, EndlessAnswersAreCutAtTheBound) {
  QByteArray path = MakeFile("doc.pptx", "deck");
  const char* endpoints[] = {"token", "file", "preview"};
  int cut = 0;
  for (const char* endpoint : endpoints) {
    SCOPED_TRACE(endpoint);
    VdxClientProxy client(Settings(kLargeAnswerTimeoutMs));
    Mode(endpoint, "endless");
    ClearLines();
    ResetPeakMemory();
    const long before = PeakMemoryKb();
    if (std::string(endpoint) == "preview") {
      EXPECT_TRUE(client.getUrlByFileId("fid1", path, 2).isEmpty());
    } else {
      EXPECT_TRUE(client.getFileIdByFilePath(path).isEmpty());
    }
    const long peak = PeakMemoryKb();
    std::printf("%s: endless answer, peak memory %ld kB, %ld kB above the start\n", endpoint, peak, peak - before);
    std::string lines;
    for (const std::string& l : AppLines()) lines += l + "\n";
    EXPECT_TRUE(HasLine("reply too large")) << lines;
    EXPECT_TRUE(HasLine("reply error 5")) << lines;  // aborted, as a network error
    QJsonArray answers = CutAnswers(++cut);
    ASSERT_EQ(cut, answers.size());
    QJsonObject answer = answers.last().toObject();
    EXPECT_EQ(endpoint, answer.value("endpoint").toString());
    EXPECT_TRUE(answer.value("client_closed").toBool());
    EXPECT_LT(answer.value("sent").toDouble() - answer.value("kernel_buffers").toDouble(), 32.0 * (1 << 20));
    Mode(endpoint, "ok");
  }
  // The client works on.
  VdxClientProxy client(Settings());
  QByteArray id = client.getFileIdByFilePath(path);
  ASSERT_FALSE(id.isEmpty());
  EXPECT_EQ(2, client.getUrlByFileId(id, path, 2).size());
}

// The stand-ins over https: a TLS server on loopback, with a certificate of
// the test's own (testdata/) that the test's requests trust, relaying each
// connection's bytes to and from the stand-ins. Test thread only.
class TlsRelay : public QTcpServer {
 public:
  explicit TlsRelay(quint16 target_port) : target_port_(target_port) {
    QFile cert(QStringLiteral(KZP_TLS_TESTDATA "/tls_test_cert.pem"));
    QFile key(QStringLiteral(KZP_TLS_TESTDATA "/tls_test_key.pem"));
    if (cert.open(QIODevice::ReadOnly)) cert_ = QSslCertificate(&cert, QSsl::Pem);
    if (key.open(QIODevice::ReadOnly)) key_ = QSslKey(&key, QSsl::Rsa, QSsl::Pem);
    if (cert_.isNull() || key_.isNull()) return;
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.setCaCertificates(trusting.caCertificates() << cert_);
    QSslConfiguration::setDefaultConfiguration(trusting);
    listen(QHostAddress::LocalHost);
  }
  QString base() const { return QString("https://127.0.0.1:%1").arg(serverPort()); }

 protected:
  void incomingConnection(qintptr fd) override {
    QSslSocket* tls = new QSslSocket(this);
    if (!tls->setSocketDescriptor(fd)) {
      delete tls;
      return;
    }
    tls->setLocalCertificate(cert_);
    tls->setPrivateKey(key_);
    QTcpSocket* plain = new QTcpSocket(tls);
    QObject::connect(tls, &QSslSocket::readyRead, plain, [tls, plain] { plain->write(tls->readAll()); });
    QObject::connect(plain, &QTcpSocket::readyRead, tls, [tls, plain] { tls->write(plain->readAll()); });
    // A close on either side closes the other once what it holds is out.
    QObject::connect(plain, &QTcpSocket::disconnected, tls, [tls, plain] {
      tls->write(plain->readAll());
      tls->disconnectFromHost();
    });
    QObject::connect(tls, &QSslSocket::disconnected, tls, [tls, plain] {
      plain->disconnectFromHost();
      tls->deleteLater();
    });
    plain->connectToHost(QHostAddress::LocalHost, target_port_);
    tls->startServerEncryption();
  }

 private:
  const quint16 target_port_;
  QSslCertificate cert_;
  QSslKey key_;
};

// The stand-in's packings and framings: gzip, zlib and raw deflate, each
// with its Content-Length, chunked, and ended by closing the connection.
const char* const kPackings[] = {"gzip", "zlib", "deflate"};
const char* const kFramings[] = {"length", "chunked", "close"};

// A packed answer that unpacks far past the bound (2 MB that unpack to
// 2 GiB), at every packing and framing, over http and https, and on each
// endpoint: the client
// unpacks it itself, counting as it goes, and fails the request as a network
// error once past the bound, its memory growing by little more than the
// bound.
TEST_F(VdxClientProxyTest, PackedAnswersAreBoundedAsTheyUnpack) {
  const QByteArray path = MakeFile("doc.pptx", "deck");
  TlsRelay relay(static_cast<quint16>(services_.port()));
  ASSERT_TRUE(relay.isListening());
  for (const QString& base : {QString(), relay.base()}) {
    // Whatever a first request sets up is not counted; over https it
    // shows that the relay works.
    VdxClientProxy client(Settings(kRequestTimeoutMs, base));
    ASSERT_FALSE(client.getFileIdByFilePath(path).isEmpty()) << base.toStdString();
  }
  const char* const endpoints[] = {"token", "file", "preview"};
  int n = 0;
  for (const QString& base : {QString(), relay.base()}) {
    for (const char* packing : kPackings) {
      for (const char* framing : kFramings) {
        const char* endpoint = endpoints[n++ % 3];
        const std::string transport = base.isEmpty() ? "http" : "https";
        SCOPED_TRACE(transport + ", " + endpoint + ", " + packing + ", " + framing);
        Mode(endpoint, std::string("packed:") + packing + ":" + framing + ":bomb");
        VdxClientProxy client(Settings(kLargeAnswerTimeoutMs, base));
        ClearLines();
        ResetPeakMemory();
        const long before = PeakMemoryKb();
        if (std::string(endpoint) == "preview") {
          EXPECT_TRUE(client.getUrlByFileId("fid1", path, 2).isEmpty());
        } else {
          EXPECT_TRUE(client.getFileIdByFilePath(path).isEmpty());
        }
        const long peak = PeakMemoryKb();
        std::printf("%s, %s, %s, %s: peak memory %ld kB above the start\n", transport.c_str(), endpoint, packing,
                    framing, peak - before);
        std::string lines;
        for (const std::string& l : AppLines()) lines += l + "\n";
        EXPECT_TRUE(HasLine("reply too large")) << lines;
        // The bound and a few MB: the answer held, what unpacks in a step,
        // the network's read-ahead, and what the allocator keeps about them.
        EXPECT_LT(peak - before, (VdxClientProxy::kMaxAnswerBytes >> 10) + 6 * 1024);
        Mode(endpoint, "ok");
      }
    }
  }
}

// Packed answers within the bound are taken at every packing and framing,
// over http and https, a gzip member without its trailer (a check only) too;
// one whose packed stream the transport ended before its end marker fails the
// request.
TEST_F(VdxClientProxyTest, PackedAnswersAreTakenWholeAndFailCut) {
  const QByteArray path = MakeFile("doc.pptx", "deck");
  TlsRelay relay(static_cast<quint16>(services_.port()));
  ASSERT_TRUE(relay.isListening());
  for (const QString& base : {QString(), relay.base()}) {
    for (const char* packing : kPackings) {
      for (const char* framing : kFramings) {
        for (const char* kind : {"whole", "notrailer", "cut"}) {
          const std::string mode = std::string("packed:") + packing + ":" + framing + ":" + kind;
          SCOPED_TRACE((base.isEmpty() ? "http, " : "https, ") + mode);
          const bool taken = std::string(kind) != "cut";
          for (const char* endpoint : {"token", "file", "preview"}) {
            Mode(endpoint, mode);
            VdxClientProxy client(Settings(kRequestTimeoutMs, base));
            ClearLines();
            if (std::string(endpoint) == "preview") {
              EXPECT_EQ(taken ? 2 : 0, client.getUrlByFileId("fid1", path, 2).size()) << endpoint;
            } else {
              EXPECT_EQ(taken, !client.getFileIdByFilePath(path).isEmpty()) << endpoint;
            }
            if (!taken) {
              EXPECT_TRUE(HasLine("reply not unpacked")) << endpoint;
            }
            Mode(endpoint, "ok");
          }
        }
      }
    }
  }
}

// The answers' bound to the byte: an answer of kMaxAnswerBytes is taken, one
// a byte longer fails as a network error does, whether its length is told
// ahead (Content-Length) or only as it arrives (chunked).
TEST_F(VdxClientProxyTest, AnswersAreTakenUpToTheirBoundExactly) {
  const qint64 bound = VdxClientProxy::kMaxAnswerBytes;
  const QByteArray token = "vt0123456789abcdef0123";
  const QByteArray head = "{\"value\": {\"viewTokens\": [\"" + token + "\"]}";
  struct Case {
    const char* name;
    qint64 bytes;
    bool chunked;
  } cases[] = {
      {"announced, at the bound", bound, false},
      {"announced, a byte past the bound", bound + 1, false},
      {"not announced, at the bound", bound, true},
      {"not announced, a byte past the bound", bound + 1, true},
  };
  const QByteArray path = MakeFile("doc.pptx", "deck");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // White space up to the size, then the closing brace: valid JSON.
    const QByteArray body = head + QByteArray(static_cast<int>(c.bytes) - head.size() - 1, ' ') + "}";
    ASSERT_EQ(c.bytes, body.size());
    QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    answer += c.chunked ? "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(body.size(), 16) + "\r\n" + body +
                              "\r\n0\r\n\r\n"
                        : "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    OneAnswerServer server(answer);
    ASSERT_TRUE(server.isListening());
    DocServiceSettings settings = Settings(kLargeAnswerTimeoutMs);
    settings.vdx_get_file_url_api = QString("http://127.0.0.1:%1/getPreviewUrl?").arg(server.serverPort());
    VdxClientProxy client(settings);
    ClearLines();
    const QList<QByteArray> urls = client.getUrlByFileId("fid1", path, 1);
    if (c.bytes <= bound) {
      EXPECT_EQ(1, urls.size());
      EXPECT_NE(-1, urls.value(0).indexOf("viewToken=" + token + "&")) << urls.value(0).constData();
      EXPECT_TRUE(AppLines().empty()) << AppLines().front();
    } else {
      EXPECT_TRUE(urls.isEmpty());
      EXPECT_EQ((std::vector<std::string>{"reply too large", "reply error 5"}), AppLines());
    }
  }
}

// Tokens and file ids up to 64 KiB, as signed tokens of real services run
// to several KiB, and viewer links however long are taken whole: the token
// reaches the upload (the stand-in knows it), the id the view-token request
// (the stand-in checks the signature over it), the view token its link.
TEST_F(VdxClientProxyTest, LongTokensIdsAndViewTokensAreTakenWhole) {
  struct Case {
    const char* endpoint;
    const char* mode;
    int chars;
  } cases[] = {
      {"token", "long", 2000},         {"token", "long:65536", 65536},     {"file", "long", 2000},
      {"file", "long:65536", 65536},   {"preview", "long", 600},           {"preview", "long:300000", 300000},
  };
  QByteArray path = MakeFile("doc.pptx", "deck");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.endpoint) + " " + c.mode);
    VdxClientProxy client(Settings());
    Mode(c.endpoint, c.mode);
    ClearLines();
    const std::string endpoint = c.endpoint;
    if (endpoint == "preview") {
      const QList<QByteArray> urls = client.getUrlByFileId("fid1", path, 2);
      ASSERT_EQ(2, urls.size());
      const QByteArray token = QUrlQuery(QUrl(QString::fromUtf8(urls[0]))).queryItemValue("viewToken").toUtf8();
      EXPECT_EQ(c.chars, token.size());
    } else {
      const QByteArray file_id = client.getFileIdByFilePath(path);
      ASSERT_FALSE(file_id.isEmpty());
      if (endpoint == "file") {
        EXPECT_EQ(c.chars, file_id.size());
      }
      EXPECT_EQ(2, client.getUrlByFileId(file_id, path, 2).size());
    }
    for (const std::string& line : AppLines()) {
      EXPECT_EQ(0u, line.rfind("upload file progress = ", 0)) << line;  // nothing else
    }
    Mode(c.endpoint, "ok");
    MakeFile("doc.pptx", QByteArray("deck ") + c.mode);  // a new content: uploaded again
  }
}

// Longer tokens and ids, up to what the answer's bound lets through, and
// answers past that bound fail their request; nothing carries them on (no
// upload with such a token, no view request with such an id).
TEST_F(VdxClientProxyTest, OverlongTokensAndIdsFailBeforeUse) {
  struct Case {
    const char* endpoint;
    const char* mode;
    const char* line;
  } cases[] = {
      {"token", "huge", "reply too large"},           // 200 MB, valid JSON
      {"token", "long:65537", "token too long"},
      {"token", "long:4000000", "token too long"},    // within the answer's bound
      {"file", "long:65537", "file id too long"},
      {"file", "long:4000000", "file id too long"},
      {"preview", "huge", "reply too large"},         // a 10 MB view token
  };
  QByteArray path = MakeFile("doc.pptx", "deck");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.endpoint) + " " + c.mode);
    VdxClientProxy client(Settings(kLargeAnswerTimeoutMs));
    Mode(c.endpoint, c.mode);
    ClearLines();
    const int uploads = Count("upload_requests");
    if (std::string(c.endpoint) == "preview") {
      EXPECT_TRUE(client.getUrlByFileId("fid1", path, 2).isEmpty());
    } else {
      EXPECT_TRUE(client.getFileIdByFilePath(path).isEmpty());
    }
    EXPECT_TRUE(HasLine(c.line));
    if (std::string(c.endpoint) == "token") {
      EXPECT_EQ(uploads, Count("upload_requests"));
    }
    Mode(c.endpoint, "ok");
  }
  // Given directly: nothing is sent.
  VdxClientProxy client(Settings());
  const int uploads = Count("upload_requests");
  const int previews = Count("preview_requests");
  ClearLines();
  EXPECT_TRUE(client.getFileIdFromCoffer(QByteArray(65537, 't'), path).isEmpty());
  EXPECT_TRUE(client.getUrlByFileId(QByteArray(65537, 'i'), path, 2).isEmpty());
  EXPECT_EQ((std::vector<std::string>{"token too long", "file id too long"}), AppLines());
  EXPECT_EQ(uploads, Count("upload_requests"));
  EXPECT_EQ(previews, Count("preview_requests"));
}

// The document changes while the stand-in reads its upload slowly: the
// upload fails, the process goes on, and the next upload works.
TEST_F(VdxClientProxyTest, DocumentChangedDuringItsUploadFailsIt) {
  struct Case {
    const char* name;
    std::function<void(const QString& path)> change;
  } cases[] = {
      {"shrinks", [](const QString& p) { ASSERT_TRUE(QFile::resize(p, 100000)); }},
      {"grows",
       [](const QString& p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::Append));
         f.write(QByteArray(1 << 20, 'g'));
       }},
      {"goes away", [](const QString& p) { ASSERT_TRUE(QFile::remove(p)); }},
      {"is replaced",
       [](const QString& p) {
         QFile f(p + ".new");
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QByteArray(14 << 20, 'r'));
         f.close();
         ASSERT_EQ(0, std::rename(QFile::encodeName(p + ".new").constData(), QFile::encodeName(p).constData()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray path = MakeFile("big.pptx", QByteArray(14 << 20, 'd'));
    VdxClientProxy client(Settings());
    Mode("file", "slow");
    bool changed = false;
    QObject::connect(&client, &VdxClientProxy::onUploadProgress, [&](int percent) {
      if (changed || percent < 10) return;
      changed = true;
      c.change(QString::fromUtf8(path));
    });
    ClearLines();
    EXPECT_TRUE(client.getFileIdByFilePath(path).isEmpty());
    EXPECT_TRUE(changed);
    EXPECT_FALSE(HasLine("get file id reply time out"));
    Mode("file", "ok");
    QFile::remove(QString::fromUtf8(path));
    const QByteArray again = MakeFile("big.pptx", QByteArray(1 << 20, 'a'));
    EXPECT_FALSE(client.getFileIdByFilePath(again).isEmpty());
  }
}

// The stand-in's id of an upload of `content`.
QByteArray StandInId(const QByteArray& content) {
  return "fid" + QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().left(16);
}

// The document changes after its digest, while the token is asked for, so
// the upload sends other bytes than those digested: the id is that of what
// was sent, and it is never handed out for the content digested first.
TEST_F(VdxClientProxyTest, DocumentChangedBeforeItsUploadIsFiledUnderWhatWasSent) {
  const QByteArray a = "deck A, as chosen";
  const QByteArray b = "deck B, saved while the token was asked for";
  struct Case {
    const char* name;
    std::function<void(const QString& path)> to_b;
  } cases[] = {
      {"rewritten in place",
       [b](const QString& p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
         f.write(b);
       }},
      {"replaced under its name",
       [b](const QString& p) {
         QFile f(p + ".new");
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(b);
         f.close();
         ASSERT_EQ(0, std::rename(QFile::encodeName(p + ".new").constData(), QFile::encodeName(p).constData()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VdxClientProxy client(Settings());
    const QByteArray path = MakeFile("deck.pptx", a);
    // The first events the client handles are those of the token request.
    QTimer::singleShot(0, [&] { c.to_b(QString::fromUtf8(path)); });
    const int uploads = Count("upload_requests");
    EXPECT_EQ(StandInId(b), client.getFileIdByFilePath(path));
    EXPECT_EQ(uploads + 1, Count("upload_requests"));

    // A back on disk: uploaded as itself, not served B's id.
    MakeFile("deck.pptx", a);
    EXPECT_EQ(StandInId(a), client.getFileIdByFilePath(path));
    EXPECT_EQ(uploads + 2, Count("upload_requests"));
    EXPECT_EQ(QString(QCryptographicHash::hash(a, QCryptographicHash::Md5).toHex()),
              Stats().value("last_upload").toObject().value("md5").toString());
    // B again: its id is known.
    MakeFile("deck.pptx", b);
    EXPECT_EQ(StandInId(b), client.getFileIdByFilePath(path));
    EXPECT_EQ(uploads + 2, Count("upload_requests"));
  }
}

// A file of the limit or more is not sent, also when it reaches the limit
// after its digest; one byte less is.
TEST_F(VdxClientProxyTest, FilesPastTheUploadLimitAreNotSent) {
  struct Case {
    const char* name;
    int size;
    int size_at_upload;  // the size it has grown to during the token request
    bool sent;
  } cases[] = {
      {"a byte below the limit", 999, 999, true},
      {"at the limit", 1000, 1000, false},
      {"grows to the limit after its digest", 10, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VdxClientProxy client(Settings());
    client.setMaxUploadBytes(1000);
    const QByteArray path = MakeFile(QString("deck%1.pptx").arg(c.size_at_upload), QByteArray(c.size, 's'));
    QTimer::singleShot(0, [&] { ASSERT_TRUE(QFile::resize(QString::fromUtf8(path), c.size_at_upload)); });
    const int uploads = Count("upload_requests");
    ClearLines();
    EXPECT_EQ(c.sent, !client.getFileIdByFilePath(path).isEmpty());
    EXPECT_EQ(uploads + (c.sent ? 1 : 0), Count("upload_requests"));
    EXPECT_EQ(!c.sent, HasLine("File too large"));
  }
}

TEST_F(VdxClientProxyTest, ViewTokenAnswersDecideTheUrls) {
  struct Case {
    const char* mode;
    int token_count;
    int urls;
  } cases[] = {{"ok", 2, 2},    {"ok", 3, 3},   {"mixed", 2, 2}, {"mixed", 3, 3},
               {"short", 3, 1}, {"none", 2, 0}, {"empty", 2, 0}, {"empty", 3, 0}};
  QByteArray path = MakeFile("doc.pptx", "deck");
  VdxClientProxy client(Settings());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.token_count));
    Mode("preview", c.mode);
    QList<QByteArray> urls = client.getUrlByFileId("fid1", path, c.token_count);
    EXPECT_EQ(c.urls, urls.size());
    QJsonObject preview = Stats().value("last_preview").toObject();
    EXPECT_EQ(QString::number(c.token_count),
              preview.value("query").toObject().value("tokenCount").toArray().at(0).toString());
  }
  EXPECT_TRUE(Stats().value("rejected").toArray().isEmpty());
}

// An answer within its bound that lists 690,000 view tokens gives a link
// for each token asked for and no more, the first ones in the service's
// order; values that name no view before them count for nothing.
TEST_F(VdxClientProxyTest, ManyViewTokensGiveOnlyTheLinksAskedFor) {
  QByteArray list = R"("", 7, "vt1", "vt2", "vt3")";
  const int count = 690000;
  for (int i = 3; i < count; ++i) list += ",\"abc\"";
  const QByteArray body = "{\"value\": {\"viewTokens\": [" + list + "]}}";
  ASSERT_LE(body.size(), VdxClientProxy::kMaxAnswerBytes);
  const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n" + body;
  OneAnswerServer server(answer);
  ASSERT_TRUE(server.isListening());
  DocServiceSettings settings = Settings(kLargeAnswerTimeoutMs);
  settings.vdx_get_file_url_api = QString("http://127.0.0.1:%1/getPreviewUrl?").arg(server.serverPort());
  VdxClientProxy client(settings);
  const QByteArray path = MakeFile("doc.pptx", "deck");
  for (int asked = 1; asked <= 3; ++asked) {
    SCOPED_TRACE(asked);
    ResetPeakMemory();
    const long before_kb = PeakMemoryKb();
    const auto began = std::chrono::steady_clock::now();
    const QList<QByteArray> urls = client.getUrlByFileId("fid1", path, asked);
    std::printf("%d of 690,000 view tokens: %lld ms, peak memory +%ld kB\n", asked,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - began)
                                           .count()),
                PeakMemoryKb() - before_kb);
    ASSERT_EQ(asked, urls.size());
    for (int k = 0; k < asked; ++k) {
      EXPECT_NE(-1, urls[k].indexOf("viewToken=vt" + QByteArray::number(k + 1) + "&")) << urls[k].constData();
    }
  }
}

TEST_F(VdxClientProxyTest, FileNamesAndIdsCannotRewriteTheSignedQuery) {
  VdxClientProxy client(Settings());
  for (const char* name : {"x&tokenCount=50.pptx", "a#b.pptx", "plus+percent%41.ppt", "d\xc3\xa9j\xc3\xa0 vu.pptx"}) {
    SCOPED_TRACE(name);
    QByteArray path = QFile::encodeName(dir_.path()) + "/" + name;
    QList<QByteArray> urls = client.getUrlByFileId("fid&source=other#x", path, 2);
    EXPECT_EQ(2, urls.size());
    QJsonObject query = Stats().value("last_preview").toObject().value("query").toObject();
    EXPECT_EQ(QString::fromUtf8(name), query.value("fileName").toArray().at(0).toString());
    EXPECT_EQ("fid&source=other#x", query.value("source").toArray().at(0).toString());
    EXPECT_EQ("2", query.value("tokenCount").toArray().at(0).toString());
  }
  EXPECT_TRUE(Stats().value("rejected").toArray().isEmpty());
}

TEST_F(VdxClientProxyTest, MissingSettingsSendNothingAndNameNoValue) {
  DocServiceSettings s = Settings();
  s.coffer_app_secret.clear();
  s.vdx_app_key.clear();
  VdxClientProxy client(s);
  EXPECT_EQ(QStringList({"COFFER_TEST_APP_SECRET", "VDX_TEST_APP_KEY"}), client.missingSettings());
  QByteArray path = MakeFile("doc.pptx", "deck");
  EXPECT_TRUE(client.getFileIdByFilePath(path).isEmpty());
  EXPECT_TRUE(client.getUrlByFileId("fid1", path, 2).isEmpty());
  EXPECT_EQ(0, Count("token_requests"));
  EXPECT_EQ(0, Count("preview_requests"));
  EXPECT_EQ((std::vector<std::string>{"document service settings missing: COFFER_TEST_APP_SECRET", "token is null",
                                      "document service settings missing: VDX_TEST_APP_KEY"}),
            AppLines());
}

TEST_F(VdxClientProxyTest, ProgressPercentages) {
  struct Case {
    qlonglong sent, total;
    int percent;  // -1: nothing emitted
  } cases[] = {{0, 100, -1}, {100, 0, -1}, {50, 100, 50}, {100, 100, 100}, {1, 3, 33}, {2, 3, 66}, {29, 100, 28}};
  VdxClientProxy client(Settings());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sent) + "/" + std::to_string(c.total));
    QSignalSpy spy(&client, &VdxClientProxy::onUploadProgress);
    ClearLines();
    client.uploadProgress(c.sent, c.total);
    if (c.percent < 0) {
      EXPECT_EQ(0, spy.count());
      EXPECT_TRUE(AppLines().empty());
    } else {
      ASSERT_EQ(1, spy.count());
      EXPECT_EQ(c.percent, spy.at(0).at(0).toInt());
      EXPECT_EQ(std::vector<std::string>{"upload file progress = " + std::to_string(c.percent)}, AppLines());
    }
  }
}

TEST(FileMd5Test, ChunkedDigestEqualsWholeDigest) {
  QTemporaryDir dir;
  for (int size : {0, 1, 4095, 4096, 4097, 10000}) {
    SCOPED_TRACE(size);
    QByteArray content(size, '\0');
    for (int i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
    QFile f(dir.path() + "/f");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    EXPECT_EQ(QCryptographicHash::hash(content, QCryptographicHash::Md5), getFileMd5(dir.path() + "/f"));
  }
  EXPECT_TRUE(getFileMd5(dir.path() + "/none").isEmpty());
}

}  // namespace
