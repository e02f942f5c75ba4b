// The document window's replies against page servers of the test's own on
// loopback, read as the page reads them: bodies unpacked by their bytes under
// each label, whole at every size, and cut with an error past the bound, the
// media player's requests streamed past it with little held unread and every
// other reader of audio or video cut, synchronous plain bodies whole and
// packed ones bounded, answers closed before their body's end failed, bodies
// of requests sent again on a 307 or 308 kept while the network reads them,
// redirections of POSTs to a GET told once, replies Qt finishes at once told
// once the reader has connected, and aborts and deletions from inside each
// signal.
#include "app/no_stream_projection_dialog/bounded_network_access.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/log4z/log4z.h"
#include "testing/page_server/one_answer_server.h"
#include "testing/page_server/routed_page_server.h"
#include "testing/packing/pack.h"

namespace {

using testing_packing::Pack;

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "app_no_stream_projection_dialog_network_test";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QCoreApplication* app_ = nullptr;
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

const qint64 kBound = BoundedNetworkAccessManager::kMaxReplyBytes;
// The most a reply may hold unread: its read-ahead and one step of 64 KiB.
const qint64 kMostHeld = BoundedNetworkAccessManager::kReadAheadBytes + (64 << 10);
const qint64 kMediaBytes = 40 << 20;

bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 60000) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// An HTTP answer: `head` is the status line's rest and the headers, `coding`
// the Content-Encoding (none when empty); `declared` stands in for the
// length of `body` and then no body follows.
QByteArray Answer(const QByteArray& coding, const QByteArray& body, qint64 declared = -1,
                  const QByteArray& head = "200 OK\r\nContent-Type: text/html") {
  QByteArray answer = "HTTP/1.1 " + head + "\r\n";
  if (!coding.isEmpty()) answer += "Content-Encoding: " + coding + "\r\n";
  answer += "Content-Length: " + QByteArray::number(declared < 0 ? body.size() : declared) + "\r\n\r\n";
  return answer + (declared < 0 ? body : QByteArray());
}

// An HTTP answer whose body comes in one chunk of a chunked transfer: its
// length is told by nothing ahead of it.
QByteArray ChunkedAnswer(const QByteArray& head, const QByteArray& body) {
  return "HTTP/1.1 " + head + "\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(body.size(), 16) +
         "\r\n" + body + "\r\n0\r\n\r\n";
}

// What the page's media player asks with each of its requests, and what of it
// a page's script can ask too.
const std::vector<std::pair<QByteArray, QByteArray>> kPlayerHeaders = {{"Icy-Metadata", "1"},
                                                                       {"Connection", "close"}};
const std::vector<std::pair<QByteArray, QByteArray>> kScriptIcyHeader = {{"Icy-Metadata", "1"}};

QUrl PageUrl(const OneAnswerServer& server) {
  return QUrl(QString("http://127.0.0.1:%1/page?viewToken=vtsecret").arg(server.serverPort()));
}

// A OneAnswerServer on a thread of its own, for a request that blocks the
// test's thread until it is answered.
class ServerThread {
 public:
  explicit ServerThread(const QByteArray& answer, OneAnswerServer::After after = OneAnswerServer::After::kKeep) {
    thread_.start();
    context_.moveToThread(&thread_);
    QMetaObject::invokeMethod(
        &context_, [this, answer, after] { server_ = new OneAnswerServer(answer, after); },
        Qt::BlockingQueuedConnection);
  }
  ~ServerThread() {
    QMetaObject::invokeMethod(
        &context_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  const OneAnswerServer& server() const { return *server_; }

 private:
  QThread thread_;
  QObject context_;
  OneAnswerServer* server_ = nullptr;
};

// Reads a reply as the page does: `step` bytes at each readyRead (all it
// holds when negative) and the rest at its end; notes the most it held
// unread and how often it finished.
struct Reader {
  Reader(QNetworkReply* reply, qint64 step) {
    QObject::connect(reply, &QNetworkReply::readyRead, [this, reply, step] {
      most_held = qMax(most_held, reply->bytesAvailable());
      body += reply->read(step < 0 ? reply->bytesAvailable() : step);
    });
    QObject::connect(reply, &QNetworkReply::finished, [this, reply] {
      ++finishes;
      body += reply->readAll();
    });
  }
  QByteArray body;
  qint64 most_held = 0;
  int finishes = 0;
};

struct BodyCase {
  std::string name;
  QByteArray answer;
  qint64 body;            // bytes the page gets; -1: the reply fails
  const char* line;       // the log line of a failure
  qint64 step = -1;       // bytes the page reads at a time
  QByteArray range = {};  // the request's Range header
  std::vector<std::pair<QByteArray, QByteArray>> headers = {};  // more request headers
};

// Collects the application log's message parts.
class BoundedReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ILog4zManager::GetInstance()->SetSinkForTesting([this](int, const std::string& text) {
      const size_t begin = text.find("] ");
      const size_t end = text.rfind(" ( ");
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(begin == std::string::npos || end == std::string::npos || end < begin
                           ? text
                           : text.substr(begin + 2, end - begin - 2));
    });
  }
  void TearDown() override { ILog4zManager::GetInstance()->SetSinkForTesting(nullptr); }

  // Runs each case through a manager of its own; the page gets the body, or
  // an error and no more than the bound, and the reply never holds more than a
  // read-ahead unread.
  void RunBodyCases(const std::vector<BodyCase>& cases,
                    const std::function<void(const BodyCase&, const QByteArray&)>& check_body) {
    for (const BodyCase& c : cases) {
      SCOPED_TRACE(c.name);
      OneAnswerServer server(c.answer);
      ASSERT_TRUE(server.isListening());
      BoundedNetworkAccessManager manager;
      TakeLines();
      QNetworkRequest request(PageUrl(server));
      if (!c.range.isEmpty()) request.setRawHeader("Range", c.range);
      for (const auto& header : c.headers) request.setRawHeader(header.first, header.second);
      QNetworkReply* reply = manager.get(request);
      Reader reader(reply, c.step);
      ASSERT_TRUE(WaitUntil([&] { return reader.finishes > 0; }));
      if (c.body >= 0) {
        EXPECT_EQ(QNetworkReply::NoError, reply->error()) << reply->errorString().toStdString();
        EXPECT_EQ(c.body, reader.body.size());
        check_body(c, reader.body);
        EXPECT_FALSE(reply->hasRawHeader("Content-Encoding"));
      } else {
        EXPECT_NE(QNetworkReply::NoError, reply->error());
        EXPECT_LE(reader.body.size(), kBound);
        const std::vector<std::string> lines = TakeLines();
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), c.line)) << (lines.empty() ? "" : lines.back());
      }
      EXPECT_LE(reader.most_held, kMostHeld);
      EXPECT_EQ(1, reader.finishes);
      delete reply;
    }
  }

  std::vector<std::string> TakeLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    lines.swap(lines_);
    return lines;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// gzip, zlib and raw deflate bodies are unpacked by their bytes under each
// label ("gzip", "x-gzip", "deflate"); a body up to the bound is taken whole
// (gzip members one after another included), and one past it in unpacked or
// received bytes, or announced past it, fails without holding more, naming
// the path but not the query.
TEST_F(BoundedReplyTest, BodiesAreUnpackedByTheirBytesAndCutPastTheBoundWithAnError) {
  const QByteArray page = "<html><body>" + QByteArray(100000, 'p') + "</body></html>";
  const QByteArray at_bound(static_cast<int>(kBound), ' ');
  const QByteArray past_bound(static_cast<int>(kBound) + 1, ' ');
  std::vector<BodyCase> cases;
  const std::pair<const char*, int> packings[] = {{"gzip", 31}, {"zlib", 15}, {"raw deflate", -15}};
  for (const char* label : {"gzip", "x-gzip", "deflate"}) {
    for (const auto& packing : packings) {
      cases.push_back({std::string(packing.first) + " as " + label, Answer(label, Pack(page, packing.second)),
                       page.size(), nullptr});
    }
  }
  const std::vector<BodyCase> more = {
      {"plain", Answer("", page), page.size(), nullptr},
      {"gzip of the bound", Answer("gzip", Pack(at_bound, 31)), kBound, nullptr},
      {"gzip past the bound", Answer("gzip", Pack(past_bound, 31)), -1, "page reply too large: /page"},
      {"plain past the bound", Answer("", past_bound), -1, "page reply too large: /page"},
      {"plain past the bound, read slowly", Answer("", past_bound), -1, "page reply too large: /page", 64 << 10},
      {"announced past the bound", Answer("", QByteArray(), kBound + 1), -1, "page reply too large: /page"},
      {"not packed, labelled gzip", Answer("gzip", page), -1, "page reply not unpacked: /page"},
      {"two gzip members", Answer("gzip", Pack(page, 31) + Pack(page, 31)), 2 * page.size(), nullptr},
      {"gzip with bytes past the bound after its end", Answer("gzip", Pack(page, 31) + past_bound), -1,
       "page reply too large: /page"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  RunBodyCases(cases, [&](const BodyCase& c, const QByteArray& body) {
    if (c.body == page.size()) {
      EXPECT_TRUE(body == page);
    }
  });
}

// A gzip member's start is told by both magic bytes: when a read of the
// network ends after the first end and the first magic byte of the next
// member, the next member still comes whole.
TEST_F(BoundedReplyTest, GzipMembersSplitBetweenReadsComeWhole) {
  const QByteArray first = "<html><body>" + QByteArray(13000, 'f');
  const QByteArray second = QByteArray(14000, 's') + "</body></html>";
  const QByteArray first_packed = Pack(first, 31);
  const QByteArray answer = Answer("gzip", first_packed + Pack(second, 31));
  const int body_at = answer.size() - first_packed.size() - Pack(second, 31).size();
  // Where the answer is split, past the first member's end.
  const struct {
    const char* name;
    int past_end;
  } splits[] = {{"at the member's end", 0}, {"after the first magic byte", 1}, {"after both magic bytes", 2}};
  for (const auto& split : splits) {
    SCOPED_TRACE(split.name);
    const int at = body_at + first_packed.size() + split.past_end;
    OneAnswerServer server(answer.left(at));
    ASSERT_TRUE(server.isListening());
    BoundedNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(PageUrl(server)));
    Reader reader(reply, -1);
    // The rest is sent once the first member has reached the page, so it
    // comes with a read of its own.
    ASSERT_TRUE(WaitUntil([&] { return reader.body.size() >= first.size() || reader.finishes > 0; }));
    ASSERT_EQ(0, reader.finishes);
    server.Append(answer.mid(at));
    ASSERT_TRUE(WaitUntil([&] { return reader.finishes > 0; }));
    EXPECT_EQ(QNetworkReply::NoError, reply->error()) << reply->errorString().toStdString();
    EXPECT_EQ(first.size() + second.size(), reader.body.size());
    EXPECT_TRUE(reader.body == first + second);
    delete reply;
  }
}

// `size` bytes of text: a line of words over and over.
QByteArray TextOf(qint64 size) {
  const QByteArray line = "the quick brown fox jumps over the lazy dog ";
  QByteArray text = line.repeated(static_cast<int>(size / line.size()) + 1);
  text.truncate(static_cast<int>(size));
  return text;
}

// The unpacker hands on all it can give before it takes more packed bytes and
// before the reply ends: a packed body comes whole at every size around the
// 64 KiB step of unpacking, whatever its packing (raw deflate, as some servers
// send it, zlib, gzip, gzip members one after another), read as it comes or
// by a synchronous request, and one that unpacks to a byte past the bound
// fails in either. The page reads 64 KiB at a time.
TEST_F(BoundedReplyTest, PackedBodiesComeWholeAtEverySizeAroundTheUnpackingStep) {
  const qint64 step = 64 << 10;
  const struct {
    const char* name;
    int window_bits;
    int members;
  } packings[] = {{"raw deflate", -15, 1}, {"zlib", 15, 1}, {"gzip", 31, 1}, {"two gzip members", 31, 2}};
  struct Case {
    std::string name;
    QByteArray answer;
    QByteArray body;  // empty: the reply fails
  };
  std::vector<Case> cases;
  for (const auto& packing : packings) {
    for (qint64 size : {step - 1, step, step + 1, step + 2, 2 * step, 2 * step + 1, 20 * step + 1}) {
      for (bool text : {false, true}) {
        const QByteArray member = text ? TextOf(size) : QByteArray(static_cast<int>(size), ' ');
        QByteArray packed;
        QByteArray body;
        for (int m = 0; m < packing.members; ++m) {
          packed += Pack(member, packing.window_bits);
          body += member;
        }
        cases.push_back({std::string(packing.name) + ", " + std::to_string(size) + (text ? " bytes of text" : " spaces"),
                         Answer(packing.name[0] == 'r' ? "deflate" : "gzip", packed), body});
      }
    }
  }
  for (qint64 size : {kBound, kBound + 1}) {
    const QByteArray spaces(static_cast<int>(size), ' ');
    cases.push_back({"raw deflate, " + std::to_string(size) + " spaces", Answer("deflate", Pack(spaces, -15)),
                     size > kBound ? QByteArray() : spaces});
  }
  for (bool synchronous : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE((synchronous ? "synchronous, " : "") + c.name);
      ServerThread server(c.answer);
      ASSERT_TRUE(server.server().isListening());
      BoundedNetworkAccessManager manager;
      QNetworkRequest request(PageUrl(server.server()));
      request.setAttribute(QNetworkRequest::SynchronousRequestAttribute, synchronous);
      QNetworkReply* reply = manager.get(request);
      Reader reader(reply, step);
      if (synchronous) {
        EXPECT_TRUE(reply->isFinished());
        reader.body = reply->readAll();
      } else {
        ASSERT_TRUE(WaitUntil([&] { return reader.finishes > 0; }));
      }
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (!c.body.isEmpty()) {
        EXPECT_EQ(QNetworkReply::NoError, reply->error()) << reply->errorString().toStdString();
        EXPECT_EQ(200, status.toInt());
        EXPECT_EQ(c.body.size(), reader.body.size());
        EXPECT_TRUE(reader.body == c.body);
      } else {
        EXPECT_NE(QNetworkReply::NoError, reply->error());
        EXPECT_LE(reader.body.size(), kBound);
        if (synchronous) {
          EXPECT_FALSE(status.isValid()) << status.toInt();
          EXPECT_TRUE(reader.body.isEmpty());
        }
      }
      delete reply;
    }
  }
}

// The page's media player streams what it plays: its requests (told by what
// they ask) pass the bound whole, whatever the answer's type, read as slowly
// as the page likes, and hold no more than a read-ahead unread meanwhile.
TEST_F(BoundedReplyTest, ThePlayersRequestsStreamPastTheBoundHoldingLittleUnread) {
  const QByteArray media(static_cast<int>(kMediaBytes), 'm');
  const qint64 slowly = 64 << 10;
  const QByteArray range_head =
      "206 Partial Content\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-" +
      QByteArray::number(kMediaBytes - 1) + "/" + QByteArray::number(kMediaBytes);
  const std::vector<BodyCase> cases = {
      {"video, read slowly", Answer("", media, -1, "200 OK\r\nContent-Type: video/webm"), kMediaBytes, nullptr, slowly,
       {}, kPlayerHeaders},
      {"video, read at once", Answer("", media, -1, "200 OK\r\nContent-Type: Video/MP4"), kMediaBytes, nullptr, -1, {},
       kPlayerHeaders},
      {"gzip-packed audio, read slowly", Answer("gzip", Pack(media, 31), -1, "200 OK\r\nContent-Type: audio/ogg"),
       kMediaBytes, nullptr, slowly, {}, kPlayerHeaders},
      {"206 to a range request, read slowly", Answer("", media, -1, range_head), kMediaBytes, nullptr, slowly,
       "bytes=0-", kPlayerHeaders},
      {"labelled as a page, without a length", ChunkedAnswer("200 OK\r\nContent-Type: text/html", media), kMediaBytes,
       nullptr, slowly, {}, kPlayerHeaders},
  };
  RunBodyCases(cases, [&](const BodyCase&, const QByteArray& body) { EXPECT_TRUE(body == media); });
}

// Any other reader of audio or video (a picture, a script, a frame) is cut at
// the bound like any reply, whatever the answer's type or status, also when
// its request carries the part of the player's that a script can set.
TEST_F(BoundedReplyTest, AudioAndVideoForOtherReadersAreCutAtTheBound) {
  const QByteArray media(static_cast<int>(kMediaBytes), 'm');
  const QByteArray range_head =
      "206 Partial Content\r\nContent-Type: video/webm\r\nContent-Range: bytes 0-1099511627775/1099511627776";
  const char* const line = "page reply too large: /page";
  const std::vector<BodyCase> cases = {
      {"video, announced", Answer("", media, -1, "200 OK\r\nContent-Type: video/webm"), -1, line},
      {"video, without a length", ChunkedAnswer("200 OK\r\nContent-Type: video/webm", media), -1, line},
      {"gzip-packed audio", Answer("gzip", Pack(media, 31), -1, "200 OK\r\nContent-Type: audio/ogg"), -1, line},
      {"206 to a range request", ChunkedAnswer(range_head, media), -1, line, -1, "bytes=0-"},
      {"206 to a range request with Icy-Metadata", ChunkedAnswer(range_head, media), -1, line, -1, "bytes=0-",
       kScriptIcyHeader},
  };
  RunBodyCases(cases, [](const BodyCase&, const QByteArray&) {});
}

// A synchronous request comes back read whole by the network: the page gets
// a plain body whole, past the bound too, and the status and body of an
// answer the server failed (a 404, packed or not, on a connection closed
// after it). A packed body is unpacked here, within the bound: past it the
// request fails with no HTTP status and no body, which the page sees as a
// network error.
TEST_F(BoundedReplyTest, SynchronousRequestsGetTheirPlainBodyWholeAndTheirPackedBodyBounded) {
  const QByteArray big(static_cast<int>(kMediaBytes), 'b');
  const QByteArray at_bound(static_cast<int>(kBound), ' ');
  const QByteArray past_bound(static_cast<int>(kBound) + 1, ' ');
  const QByteArray not_found = "404 Not Found\r\nContent-Type: text/plain";
  struct Case {
    const char* name;
    QByteArray answer;
    QByteArray body;
    QNetworkReply::NetworkError error;  // NoError, or any error when UnknownNetworkError
    int status;                         // 0: none
    const char* line;                   // the log line of a failure
    OneAnswerServer::After after = OneAnswerServer::After::kKeep;  // the connection after the answer
  } cases[] = {
      {"past the bound", Answer("", big), big, QNetworkReply::NoError, 200, nullptr},
      {"gzip-packed, unpacked to the bound", Answer("gzip", Pack(at_bound, 31)), at_bound, QNetworkReply::NoError, 200,
       nullptr},
      {"gzip-packed, unpacked past the bound", Answer("gzip", Pack(past_bound, 31)), QByteArray(),
       QNetworkReply::UnknownNetworkError, 0, "page reply too large: /page"},
      {"zlib-packed, labelled x-gzip", Answer("x-gzip", Pack("zlib body", 15)), "zlib body", QNetworkReply::NoError,
       200, nullptr},
      {"not packed, labelled gzip", Answer("gzip", "plain body"), QByteArray(), QNetworkReply::UnknownNetworkError, 0,
       "page reply not unpacked: /page"},
      {"404 with a body", Answer("", "not here", -1, not_found), "not here", QNetworkReply::ContentNotFoundError, 404,
       nullptr},
      {"404 with a gzip-packed body", Answer("gzip", Pack("not here", 31), -1, not_found), "not here",
       QNetworkReply::ContentNotFoundError, 404, nullptr},
      {"404 with a body, closed after it", Answer("", "not here", -1, not_found), "not here",
       QNetworkReply::ContentNotFoundError, 404, nullptr, OneAnswerServer::After::kClose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerThread server(c.answer, c.after);
    ASSERT_TRUE(server.server().isListening());
    BoundedNetworkAccessManager manager;
    TakeLines();
    QNetworkRequest request(PageUrl(server.server()));
    request.setAttribute(QNetworkRequest::SynchronousRequestAttribute, true);
    QNetworkReply* reply = manager.get(request);
    EXPECT_TRUE(reply->isFinished());
    if (c.error == QNetworkReply::UnknownNetworkError) {
      EXPECT_NE(QNetworkReply::NoError, reply->error());
    } else {
      EXPECT_EQ(c.error, reply->error()) << reply->errorString().toStdString();
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    EXPECT_EQ(c.status, status.isValid() ? status.toInt() : 0);
    const QByteArray body = reply->readAll();
    EXPECT_EQ(c.body.size(), body.size());
    EXPECT_TRUE(body == c.body);
    const std::vector<std::string> lines = TakeLines();
    if (c.line != nullptr) {
      EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), c.line)) << (lines.empty() ? "" : lines.back());
    } else {
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
    delete reply;
  }
}

// A network reply of the test's own: an answer with `status`, announcing
// `declared` bytes of body, that comes with `body` and ends without an
// error, as the network sometimes takes an answer closed before its
// announced length. A synchronous one is finished when made, as the
// network's are; another ends at Tell().
class ShortNetworkReply : public QNetworkReply {
 public:
  ShortNetworkReply(const QNetworkRequest& request, int status, qint64 declared, const QByteArray& body)
      : body_(body) {
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setRawHeader("Content-Type", "text/plain");
    setRawHeader("Content-Length", QByteArray::number(declared));
    setHeader(QNetworkRequest::ContentLengthHeader, declared);
    if (status == 404) setError(ContentNotFoundError, QStringLiteral("Not Found"));
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (request.attribute(QNetworkRequest::SynchronousRequestAttribute).toBool()) setFinished(true);
  }
  void Tell() {
    Q_EMIT metaDataChanged();
    Q_EMIT readyRead();
    setFinished(true);
    Q_EMIT finished();
  }
  void abort() override {}
  qint64 bytesAvailable() const override { return body_.size() - at_ + QNetworkReply::bytesAvailable(); }
  bool isSequential() const override { return true; }

 protected:
  qint64 readData(char* data, qint64 max_size) override {
    const qint64 n = qMin(max_size, static_cast<qint64>(body_.size()) - at_);
    memcpy(data, body_.constData() + at_, static_cast<size_t>(n));
    at_ += n;
    return n == 0 && isFinished() ? -1 : n;
  }

 private:
  const QByteArray body_;
  qint64 at_ = 0;
};

// An answer the server closes before the end of its body fails, read as it
// comes or by a synchronous request, however its end was seen: the network
// sometimes takes a body closed before its announced length as whole (as the
// network replies of the test's own do, every time). A
// synchronous one carries no HTTP status and no body, so the page sees a
// network error, never the answer's status with part of its body. A chunked
// body closed before its last chunk fails the same whenever the network tells
// it (it sometimes takes one as whole, and nothing here can tell it from one).
TEST_F(BoundedReplyTest, AnswersClosedBeforeTheEndOfTheirBodyFail) {
  const QByteArray half(1000, 'h');
  const QByteArray packed_page = Pack("<html><body>" + QByteArray(100000, 'p') + "</body></html>", 31);
  const struct {
    const char* name;
    QByteArray answer;
    bool may_pass_whole;  // the network may take it as whole
  } cases[] = {
      {"plain, after half its announced length", Answer("", QByteArray(), 2000) + half, false},
      {"gzip-packed, after half its announced length",
       Answer("gzip", QByteArray(), packed_page.size()) + packed_page.left(packed_page.size() / 2), false},
      {"raw deflate, after half its announced length",
       Answer("deflate", QByteArray(), 2000) + Pack(QByteArray(1 << 20, ' '), -15).left(1000), false},
      {"404, after half its announced length",
       Answer("", QByteArray(), 2000, "404 Not Found\r\nContent-Type: text/plain") + half, false},
      {"chunked, before its last chunk", ChunkedAnswer("200 OK\r\nContent-Type: text/html", half).chopped(5), true},
  };
  for (bool synchronous : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(synchronous ? "synchronous, " : "") + c.name);
      ServerThread server(c.answer, OneAnswerServer::After::kClose);
      ASSERT_TRUE(server.server().isListening());
      BoundedNetworkAccessManager manager;
      QNetworkRequest request(PageUrl(server.server()));
      request.setAttribute(QNetworkRequest::SynchronousRequestAttribute, synchronous);
      QNetworkReply* reply = manager.get(request);
      Reader reader(reply, -1);
      if (synchronous) {
        EXPECT_TRUE(reply->isFinished());
        reader.body = reply->readAll();
      } else {
        ASSERT_TRUE(WaitUntil([&] { return reader.finishes > 0; }));
      }
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (c.may_pass_whole && reply->error() == QNetworkReply::NoError) {
        EXPECT_TRUE(reader.body == half) << reader.body.size();
      } else {
        EXPECT_NE(QNetworkReply::NoError, reply->error()) << reader.body.size();
        if (synchronous) {
          EXPECT_FALSE(status.isValid()) << status.toInt();
          EXPECT_TRUE(reader.body.isEmpty()) << reader.body.size();
        }
      }
      delete reply;
    }
  }
  const struct {
    const char* name;
    int status;
  } taken_whole[] = {{"plain, taken as whole after half its announced length", 200},
                     {"404, taken as whole after half its announced length", 404}};
  for (bool synchronous : {false, true}) {
    for (const auto& c : taken_whole) {
      SCOPED_TRACE(std::string(synchronous ? "synchronous, " : "") + c.name);
      BoundedNetworkAccessManager manager;
      QNetworkRequest request(QUrl("http://127.0.0.1:9/page"));
      request.setAttribute(QNetworkRequest::SynchronousRequestAttribute, synchronous);
      ShortNetworkReply* network = new ShortNetworkReply(request, c.status, 2 * half.size(), half);
      QNetworkReply* reply = manager.wrapForTesting(network);
      Reader reader(reply, -1);
      if (synchronous) {
        EXPECT_TRUE(reply->isFinished());
        reader.body = reply->readAll();
      } else {
        network->Tell();
      }
      ASSERT_TRUE(reply->isFinished());
      EXPECT_EQ(QNetworkReply::RemoteHostClosedError, reply->error()) << reader.body.size();
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (synchronous) {
        EXPECT_FALSE(status.isValid()) << status.toInt();
        EXPECT_TRUE(reader.body.isEmpty()) << reader.body.size();
      } else {
        EXPECT_EQ(c.status, status.toInt());
      }
      delete reply;
    }
  }
}

// A packed body whose stream has not reached its end marker when the
// transport ends fails, at every packing, read as it comes or by a
// synchronous request (a network error then: no status, no body), whether
// its length was announced as what was sent, left out (the connection's
// close ends it) or its chunks ended cleanly. The whole stream followed by
// the end of the transport is a success, as is a gzip member without its
// 8-byte trailer (a check only: the body is all there).
TEST_F(BoundedReplyTest, PackedBodiesCutBeforeTheirEndFailAndWholeOnesPass) {
  const QByteArray text = TextOf(300020);
  const struct {
    const char* name;
    const char* label;
    int window_bits;
  } packings[] = {{"gzip", "gzip", 31}, {"zlib", "deflate", 15}, {"raw deflate", "deflate", -15}};
  enum class Framing { kLength, kClose, kChunked };
  const struct {
    const char* name;
    Framing framing;
  } framings[] = {{"its length announced as sent", Framing::kLength},
                  {"no length, the close ends it", Framing::kClose},
                  {"chunked, its last chunk sent", Framing::kChunked}};
  enum class Kind { kWhole, kCut, kNoTrailer };
  const struct {
    const char* name;
    Kind kind;
  } kinds[] = {{"whole", Kind::kWhole}, {"cut at half", Kind::kCut}, {"without its gzip trailer", Kind::kNoTrailer}};
  for (const auto& packing : packings) {
    const QByteArray whole = Pack(text, packing.window_bits);
    for (const auto& framing : framings) {
      for (const auto& kind : kinds) {
        if (kind.kind == Kind::kNoTrailer && packing.window_bits != 31) continue;
        const QByteArray sent = kind.kind == Kind::kCut       ? whole.left(whole.size() / 2)
                                : kind.kind == Kind::kNoTrailer ? whole.chopped(8)
                                                                : whole;
        const QByteArray head = "200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: " + QByteArray(packing.label);
        QByteArray answer;
        switch (framing.framing) {
          case Framing::kLength:
            answer = "HTTP/1.1 " + head + "\r\nContent-Length: " + QByteArray::number(sent.size()) + "\r\n\r\n" + sent;
            break;
          case Framing::kClose:
            answer = "HTTP/1.1 " + head + "\r\nConnection: close\r\n\r\n" + sent;
            break;
          case Framing::kChunked:
            answer = ChunkedAnswer(head, sent);
            break;
        }
        const bool taken = kind.kind != Kind::kCut;
        for (bool synchronous : {false, true}) {
          SCOPED_TRACE(std::string(synchronous ? "synchronous, " : "") + packing.name + ", " + framing.name + ", " +
                       kind.name);
          ServerThread server(answer, OneAnswerServer::After::kClose);
          ASSERT_TRUE(server.server().isListening());
          BoundedNetworkAccessManager manager;
          TakeLines();
          QNetworkRequest request(PageUrl(server.server()));
          request.setAttribute(QNetworkRequest::SynchronousRequestAttribute, synchronous);
          QNetworkReply* reply = manager.get(request);
          Reader reader(reply, -1);
          if (synchronous) {
            EXPECT_TRUE(reply->isFinished());
            reader.body = reply->readAll();
          } else {
            ASSERT_TRUE(WaitUntil([&] { return reader.finishes > 0; }));
          }
          const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
          if (taken) {
            EXPECT_EQ(QNetworkReply::NoError, reply->error()) << reply->errorString().toStdString();
            EXPECT_EQ(200, status.toInt());
            EXPECT_EQ(text.size(), reader.body.size());
            EXPECT_TRUE(reader.body == text);
          } else {
            EXPECT_NE(QNetworkReply::NoError, reply->error()) << reader.body.size();
            EXPECT_LT(reader.body.size(), text.size());
            if (synchronous) {
              EXPECT_FALSE(status.isValid()) << status.toInt();
              EXPECT_TRUE(reader.body.isEmpty()) << reader.body.size();
            }
            const std::vector<std::string> lines = TakeLines();
            EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                             "page reply cut before the end of its packed body: /page"));
          }
          delete reply;
        }
      }
    }
  }
}

// A request body as the web engine hands one on: read as it goes (not
// buffered by the network, its length given), reset for a resend, and made a
// child of the reply the manager returns once the request is made. Counts in
// `freed_early` a body that went while the network's reply that reads it was
// still there, whether or not the network used it afterwards.
class EngineBody : public QIODevice {
 public:
  EngineBody(const QByteArray& data, int* freed_early) : data_(data), freed_early_(freed_early) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  ~EngineBody() override {
    if (reader_) ++*freed_early_;
  }
  bool isSequential() const override { return true; }
  bool reset() override {
    at_ = 0;
    return true;
  }
  qint64 bytesAvailable() const override { return data_.size() - at_; }
  QPointer<QNetworkReply> reader_;  // the network's reply that reads it

 protected:
  qint64 readData(char* data, qint64 max_size) override {
    const qint64 n = qMin(max_size, static_cast<qint64>(data_.size()) - at_);
    if (n <= 0) return -1;
    memcpy(data, data_.constData() + at_, static_cast<size_t>(n));
    at_ += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const QByteArray data_;
  qint64 at_ = 0;
  int* const freed_early_;
};

// Sends `body` with `verb` (POST or PUT) to `url` as the web engine does.
QNetworkReply* EngineSend(BoundedNetworkAccessManager& manager, const QByteArray& verb, const QUrl& url,
                          EngineBody* body) {
  const QList<QNetworkReply*> before = manager.findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly);
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
  request.setHeader(QNetworkRequest::ContentLengthHeader, body->bytesAvailable());
  request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
  QNetworkReply* reply = verb == "PUT" ? manager.put(request, body) : manager.post(request, body);
  body->setParent(reply);
  // The manager's other new reply is the network's, which reads the body.
  for (QNetworkReply* r : manager.findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (r != reply && !before.contains(r)) body->reader_ = r;
  }
  return reply;
}

// A POST or PUT answered 307 or 308 is sent again with its body, as the web
// engine does, 20 times over: the reader gets the answer to the body sent
// again, and no body goes while the network's reply that reads it is still
// there (the network resets it for the answer's resend from an event of its
// own), whether the reader lets the redirected reply go later, as the web
// engine does, or deletes it inside its signal. Every body goes in the end.
TEST_F(BoundedReplyTest, BodiesOfRequestsSentAgainOnA307Or308LiveAsLongAsTheNetworkReadsThem) {
  RoutedPageServer server;
  ASSERT_TRUE(server.isListening());
  for (const char* code : {"307 Temporary Redirect", "308 Permanent Redirect"}) {
    server.Route(QByteArray("/r") + QByteArray(code).left(3), [code](const RoutedPageServer::Request& r) {
      return RoutedPageServer::Redirect(code, "/echo?" + r.target.mid(r.target.indexOf('?') + 1));
    });
  }
  server.Route("/echo", [](const RoutedPageServer::Request& r) {
    return RoutedPageServer::Ok("text/plain", r.method + " " + r.body);
  });
  const QByteArray data = "vdxField=" + QByteArray(10000, 'd');
  int freed_early = 0;
  std::vector<QPointer<QObject>> bodies;
  BoundedNetworkAccessManager manager;
  for (const char* verb : {"POST", "PUT"}) {
    for (const char* code : {"307", "308"}) {
      for (bool at_once : {false, true}) {
        for (int run = 0; run < 20; ++run) {
          SCOPED_TRACE(std::string(verb) + " answered " + code + (at_once ? ", deleted in its signal" : "") +
                       ", run " + std::to_string(run));
          const QUrl url(server.Url("127.0.0.1", QByteArray("/r") + code + "?n=" + QByteArray::number(run)));
          EngineBody* body = new EngineBody(data, &freed_early);
          bodies.emplace_back(body);
          QPointer<QNetworkReply> first = EngineSend(manager, verb, url, body);
          QPointer<QNetworkReply> again;
          QObject::connect(first, &QNetworkReply::metaDataChanged, [&] {
            const QUrl target = first->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            if (!target.isValid() || again) return;
            // The web engine lets the redirected reply go once its head is in.
            if (at_once) {
              delete first.data();
            } else {
              first->deleteLater();
            }
            EngineBody* resent = new EngineBody(data, &freed_early);
            bodies.emplace_back(resent);
            again = EngineSend(manager, verb, url.resolved(target), resent);
          });
          // The answer sent again, or the first one's end without a redirection.
          ASSERT_TRUE(WaitUntil([&] { return again ? again->isFinished() : !first || first->isFinished(); }));
          ASSERT_TRUE(again) << (first ? first->errorString().toStdString() : "");
          EXPECT_EQ(QNetworkReply::NoError, again->error()) << again->errorString().toStdString();
          EXPECT_TRUE(again->readAll() == verb + QByteArray(" ") + data);
          delete again.data();
        }
      }
    }
  }
  // Every body goes, with the network's reply that read it.
  EXPECT_TRUE(WaitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return std::all_of(bodies.begin(), bodies.end(), [](const QPointer<QObject>& b) { return b.isNull(); });
  }));
  EXPECT_EQ(0, freed_early);
}

// The web engine follows a POST answered 301, 302 or 303 with a GET whose
// navigation request keeps the POST's headers: the manager tells each such
// redirection once, by its target, while the reply that answered it lives; a
// 307 or 308 (a POST again), a GET's redirection and one the engine followed
// with a request of its own are not told, and only the last
// kMaxRedirectedPosts are kept.
TEST_F(BoundedReplyTest, RedirectionsOfPostsToAGetAreToldOnce) {
  RoutedPageServer server;
  ASSERT_TRUE(server.isListening());
  for (const char* code : {"301 Moved Permanently", "302 Found", "303 See Other", "307 Temporary Redirect",
                           "308 Permanent Redirect"}) {
    server.Route(QByteArray("/r") + QByteArray(code).left(3), [code](const RoutedPageServer::Request& r) {
      return RoutedPageServer::Redirect(code, "/landing?" + r.target.mid(r.target.indexOf('?') + 1) + "#part");
    });
  }
  server.Route("/landing", [](const RoutedPageServer::Request&) { return RoutedPageServer::Ok("text/plain", "x"); });
  BoundedNetworkAccessManager manager;
  // Sends `verb` to `path`; the reply once finished.
  auto send = [&](const char* verb, const QByteArray& path) {
    QNetworkRequest request(QUrl(server.Url("127.0.0.1", path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    std::unique_ptr<QNetworkReply> reply(std::string(verb) == "GET" ? manager.get(request)
                                                                      : manager.post(request, QByteArray("a=1")));
    EXPECT_TRUE(WaitUntil([&] { return reply->isFinished(); }));
    return reply;
  };
  auto landing = [&](int n) { return QUrl(server.Url("127.0.0.1", "/landing?n=" + QByteArray::number(n))); };
  const struct {
    const char* verb;
    const char* code;
    bool told;
  } cases[] = {{"POST", "301", true}, {"POST", "302", true}, {"POST", "303", true}, {"POST", "307", false},
               {"POST", "308", false}, {"GET", "302", false}, {"GET", "303", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " answered " + c.code);
    const auto reply = send(c.verb, QByteArray("/r") + c.code + "?n=" + QByteArray::number(++n));
    EXPECT_EQ(c.told, manager.takeRedirectedPost(landing(n), nullptr));
    EXPECT_FALSE(manager.takeRedirectedPost(landing(n), nullptr));
  }
  // Followed by a request of the engine's own: not told.
  {
    const auto post = send("POST", "/r303?n=" + QByteArray::number(++n));
    send("GET", "/landing?n=" + QByteArray::number(n));
    EXPECT_FALSE(manager.takeRedirectedPost(landing(n), nullptr));
  }
  // Only the last ones are kept.
  const int first = n + 1;
  const int count = static_cast<int>(BoundedNetworkAccessManager::kMaxRedirectedPosts) + 1;
  std::vector<std::unique_ptr<QNetworkReply>> replies;
  for (int i = 0; i < count; ++i) replies.push_back(send("POST", "/r303?n=" + QByteArray::number(++n)));
  EXPECT_FALSE(manager.takeRedirectedPost(landing(first), nullptr));
  for (int i = first + 1; i <= n; ++i) EXPECT_TRUE(manager.takeRedirectedPost(landing(i), nullptr)) << i;
}

// The engine writes the address it goes to in its own form (a "/" for no
// path, no default port, no dot segments): a redirection is told for that
// address whatever form its Location took, and for no other.
TEST_F(BoundedReplyTest, RedirectionsAreComparedAsTheEngineWritesTheirTarget) {
  RoutedPageServer server;
  ASSERT_TRUE(server.isListening());
  // Answers 303 to the Location its query holds, percent-encoded.
  server.Route("/to", [](const RoutedPageServer::Request& r) {
    return RoutedPageServer::Redirect("303 See Other",
                                      QByteArray::fromPercentEncoding(r.target.mid(r.target.indexOf('?') + 1)));
  });
  const QByteArray other = "localhost:" + QByteArray::number(server.serverPort());
  const struct {
    QByteArray location;
    QByteArray engine;  // the address the engine follows it to
  } cases[] = {
      {"http://" + other, "http://" + other + "/"},
      {"//" + other, "http://" + other + "/"},
      {"http://" + other + "?x", "http://" + other + "/?x"},
      {"http://" + other + "#part", "http://" + other + "/"},
      {"http://localhost:80/landing.html", "http://localhost/landing.html"},
      {"https://localhost:443", "https://localhost/"},
      {"HTTP://LocalHost:" + QByteArray::number(server.serverPort()) + "/a/../landing.html",
       "http://" + other + "/landing.html"},
      {"/landing.html?a=1&b", server.Url("127.0.0.1", "/landing.html?a=1&b")},
  };
  BoundedNetworkAccessManager manager;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location.toStdString());
    QNetworkRequest request(QUrl(server.Url("127.0.0.1", "/to?" + c.location.toPercentEncoding())));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    std::unique_ptr<QNetworkReply> reply(manager.post(request, QByteArray("a=1")));
    ASSERT_TRUE(WaitUntil([&] { return reply->isFinished(); }));
    const QUrl engine = QUrl::fromEncoded(c.engine);
    // Nor another path, port, query or scheme.
    for (const char* near : {"/elsewhere", ""}) {
      QUrl wrong = engine;
      if (*near != '\0') {
        wrong.setPath(near);
      } else {
        wrong.setQuery(engine.hasQuery() ? QString() : QStringLiteral("y"));
      }
      EXPECT_FALSE(manager.takeRedirectedPost(wrong, nullptr)) << wrong.toString().toStdString();
    }
    QUrl port = engine;
    port.setPort(engine.port(80) + 1);
    EXPECT_FALSE(manager.takeRedirectedPost(port, nullptr));
    EXPECT_TRUE(manager.takeRedirectedPost(engine, nullptr));
  }
}

// A redirection is noted only while the engine can follow it: it is told to
// the frame whose load it is, and forgotten once the reply that answered it
// is aborted or goes, or at its frame's next navigation. A GET the engine
// makes for it is redirected in turn, however long the chain.
TEST_F(BoundedReplyTest, ARedirectionLivesWhileTheEngineCanFollowIt) {
  RoutedPageServer server;
  ASSERT_TRUE(server.isListening());
  server.Route("/to-hop", [&server](const RoutedPageServer::Request&) {
    return RoutedPageServer::Redirect("303 See Other", server.Url("127.0.0.1", "/hop"));
  });
  server.Route("/hop", [&server](const RoutedPageServer::Request&) {
    return RoutedPageServer::Redirect("302 Found", server.Url("127.0.0.1", "/hop2"));
  });
  server.Route("/hop2", [&server](const RoutedPageServer::Request&) {
    return RoutedPageServer::Redirect("307 Temporary Redirect", server.Url("localhost", "/landing"));
  });
  server.Route("/to-landing", [&server](const RoutedPageServer::Request&) {
    return RoutedPageServer::Redirect("303 See Other", server.Url("localhost", "/landing"));
  });
  BoundedNetworkAccessManager manager;
  QObject frame;
  QObject other_frame;
  auto send = [&](const char* verb, const QByteArray& path) {
    QNetworkRequest request(QUrl(server.Url("127.0.0.1", path)));
    request.setOriginatingObject(&frame);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    std::unique_ptr<QNetworkReply> reply(std::string(verb) == "GET" ? manager.get(request)
                                                                      : manager.post(request, QByteArray("a=1")));
    EXPECT_TRUE(WaitUntil([&] { return reply->isFinished(); }));
    return reply;
  };
  const QUrl landing(server.Url("localhost", "/landing"));

  // Told to its frame only.
  {
    const auto post = send("POST", "/to-landing");
    EXPECT_FALSE(manager.takeRedirectedPost(landing, &other_frame));
    EXPECT_TRUE(manager.redirectsTo(landing, &frame));
    EXPECT_TRUE(manager.takeRedirectedPost(landing, &frame));
  }
  // Forgotten with the reply, once it is aborted and at its frame's next
  // navigation.
  send("POST", "/to-landing");
  EXPECT_FALSE(manager.takeRedirectedPost(landing, &frame));
  {
    const auto post = send("POST", "/to-landing");
    post->abort();
    EXPECT_FALSE(manager.takeRedirectedPost(landing, &frame));
  }
  {
    const auto post = send("POST", "/to-landing");
    manager.forgetRedirectedPosts(&other_frame);
    EXPECT_TRUE(manager.redirectsTo(landing, &frame));
    manager.forgetRedirectedPosts(&frame);
    EXPECT_FALSE(manager.takeRedirectedPost(landing, &frame));
  }
  // A chain: POST, 303 to the own origin, 302, and a 307 to another origin.
  {
    const auto post = send("POST", "/to-hop");
    const auto hop = send("GET", "/hop");
    EXPECT_FALSE(manager.redirectsTo(QUrl(server.Url("127.0.0.1", "/hop")), &frame));
    const auto hop2 = send("GET", "/hop2");
    EXPECT_TRUE(manager.takeRedirectedPost(landing, &frame));
  }
  // A GET that no noted redirection sent is not.
  {
    const auto hop = send("GET", "/hop");
    EXPECT_FALSE(manager.takeRedirectedPost(QUrl(server.Url("127.0.0.1", "/hop2")), &frame));
  }
  // A manager that goes with its replies, one noted and one under way.
  {
    auto* owner = new BoundedNetworkAccessManager;
    QNetworkRequest request(QUrl(server.Url("127.0.0.1", "/to-landing")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply* noted = owner->post(request, QByteArray("a=1"));
    ASSERT_TRUE(WaitUntil([&] { return noted->isFinished(); }));
    ASSERT_TRUE(owner->redirectsTo(landing, nullptr));
    owner->post(request, QByteArray("a=1"));
    delete owner;
  }
}

// Qt finishes a file:, a qrc: and some failed replies at once and tells it by
// queued signals: the page, which connects after the request returns, hears
// the end once, with the whole body.
TEST_F(BoundedReplyTest, RepliesFinishedAtOnceTellTheirEndOnceConnected) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QByteArray file_body;
  for (int i = 0; file_body.size() < (3 << 20); ++i) file_body += QByteArray::number(i) + "\n";
  {
    QFile f(dir.filePath("big.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(file_body.size(), f.write(file_body));
  }
  QFile resource(":/local_page/local_page.js");
  ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
  const QByteArray resource_body = resource.readAll();
  ASSERT_FALSE(resource_body.isEmpty());
  struct Case {
    const char* name;
    QUrl url;
    QByteArray body;
    bool fails;
  } cases[] = {
      {"file", QUrl::fromLocalFile(dir.filePath("big.txt")), file_body, false},
      {"resource", QUrl("qrc:///local_page/local_page.js"), resource_body, false},
      {"missing file", QUrl::fromLocalFile(dir.filePath("none.txt")), QByteArray(), true},
      {"unknown scheme", QUrl("nosuchscheme://host/page"), QByteArray(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoundedNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(c.url));
    Reader reader(reply, -1);
    ASSERT_TRUE(WaitUntil([&] { return reader.finishes > 0; }));
    // What else was queued with the end changes nothing.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(1, reader.finishes);
    EXPECT_EQ(c.fails, reply->error() != QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_TRUE(reader.body == c.body) << reader.body.size();
    EXPECT_LE(reader.most_held, kMostHeld);
    delete reply;
  }
}

// The page may abort or delete a reply from inside any of its signals.
TEST_F(BoundedReplyTest, RepliesMayGoFromInsideTheirSignals) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray body(4 << 20, 'b');
  {
    QFile f(dir.filePath("page.html"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(body.size(), f.write(body));
  }
  struct Case {
    std::string name;
    QByteArray answer;  // empty: the file
    std::string signal;
    bool remove;  // delete, else abort
  };
  std::vector<Case> cases;
  for (const char* signal : {"metaDataChanged", "readyRead", "downloadProgress", "finished"}) {
    for (bool remove : {false, true}) {
      cases.push_back(
          {std::string(remove ? "delete in " : "abort in ") + signal, Answer("gzip", Pack(body, 31)), signal, remove});
      cases.push_back(
          {std::string(remove ? "delete in " : "abort in ") + signal + " of a file", QByteArray(), signal, remove});
    }
  }
  cases.push_back(
      {"delete in finished of a cut", Answer("gzip", Pack(QByteArray(40 << 20, ' '), 31)), "finished", true});
  cases.push_back(
      {"abort in readyRead of raw deflate labelled gzip", Answer("gzip", Pack(body, -15)), "readyRead", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneAnswerServer server(c.answer);
    BoundedNetworkAccessManager manager;
    const QUrl url = c.answer.isEmpty() ? QUrl::fromLocalFile(dir.filePath("page.html")) : PageUrl(server);
    QPointer<QNetworkReply> reply = manager.get(QNetworkRequest(url));
    int finishes = 0;
    bool acted = false;
    auto act = [&](const char* signal) {
      if (acted || c.signal != signal) return false;
      acted = true;
      if (c.remove) {
        delete reply.data();
      } else {
        reply->abort();
      }
      return true;
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, [&] { act("metaDataChanged"); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, [&] { act("downloadProgress"); });
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
      if (!act("readyRead")) reply->readAll();
    });
    QObject::connect(reply, &QNetworkReply::finished, [&] {
      ++finishes;
      act("finished");
    });
    ASSERT_TRUE(WaitUntil([&] { return acted && (reply.isNull() || reply->isFinished()); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(c.remove, reply.isNull());
    EXPECT_LE(finishes, 1);
    if (!reply.isNull()) {
      // An abort after the end changes nothing.
      EXPECT_EQ(c.signal == "finished" ? QNetworkReply::NoError : QNetworkReply::OperationCanceledError,
                reply->error());
      delete reply.data();
    }
  }
}

}  // namespace
