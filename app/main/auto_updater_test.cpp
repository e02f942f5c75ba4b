// The update check: a check that reaches no server (loopback, closed port) or
// is not https stays silent; against a feed server of the test's own on
// loopback (TLS with a test certificate the check is made to trust), a newer
// version is told in every form the comparison reads, a version text of 1 MB
// is not, and a feed without end is cut at the cap.
#include "app/main/auto_updater.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QTranslator>
#include <memory>

#include "app/value/app_value.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "app_main_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

TEST(SharedUpdaterTest, UnreachableFeedTellsNothing) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  quint16 port = closed.serverPort();
  closed.close();

  SharedUpdater updater;
  int told = 0;
  updater.setNotifier([&](const QString&) { ++told; });
  QSignalSpy finished(&updater, &SharedUpdater::checkFinished);
  updater.setFeedURL(QUrl(QString("https://127.0.0.1:%1/plugin/mac_qz_sparkle.xml").arg(port)));
  updater.checkForUpdatesInBackground();
  EXPECT_TRUE(updater.checking());
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_EQ(0, told);
}

QByteArray ReadTestFile(const char* name) {
  QFile f(QString(KZP_MAIN_TESTDATA "/") + name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Serves one feed over TLS on 127.0.0.1: `head` and then, when `endless`,
// `filler` again and again (chunked, without end) until the client closes
// or 64 MiB have been written. `status` is the answer's status and reason,
// `headers` more header lines, each ending in CRLF.
class FeedServer : public QTcpServer {
 public:
  FeedServer(const QByteArray& body, bool endless, const QByteArray& status = "200 OK",
             const QByteArray& headers = QByteArray())
      : body_(body), endless_(endless), status_(status), headers_(headers) {
    cert_ = QSslCertificate(ReadTestFile("feed_test_cert.pem"));
    key_ = QSslKey(ReadTestFile("feed_test_key.pem"), QSsl::Rsa);
  }
  bool ok() const { return !cert_.isNull() && !key_.isNull(); }
  const QSslCertificate& cert() const { return cert_; }
  qint64 written() const { return written_; }
  bool client_closed() const { return client_closed_; }
  bool done() const { return done_; }

 protected:
  void incomingConnection(qintptr fd) override {
    socket_.reset(new QSslSocket);
    socket_->setSocketDescriptor(fd);
    socket_->setLocalCertificate(cert_);
    socket_->setPrivateKey(key_);
    connect(socket_.get(), &QSslSocket::readyRead, [this] {
      request_ += socket_->readAll();
      if (!answered_ && request_.contains("\r\n\r\n")) answer();
    });
    connect(socket_.get(), &QSslSocket::encryptedBytesWritten, [this](qint64) { more(); });
    connect(&pump_, &QTimer::timeout, [this] { more(); });
    pump_.start(5);
    connect(socket_.get(), &QSslSocket::disconnected, [this] {
      client_closed_ = !done_;
      done_ = true;
    });
    socket_->startServerEncryption();
  }

 private:
  void answer() {
    answered_ = true;
    if (!endless_) {
      socket_->write("HTTP/1.1 " + status_ + "\r\n" + headers_ +
                     "Content-Type: application/xml\r\nContent-Length: " + QByteArray::number(body_.size()) +
                     "\r\nConnection: close\r\n\r\n" + body_);
      return;
    }
    socket_->write("HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nTransfer-Encoding: chunked\r\n\r\n");
    chunk(body_);
  }
  void chunk(const QByteArray& data) {
    socket_->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    written_ += data.size();
  }
  void more() {
    if (!endless_ || !answered_ || done_ || socket_->bytesToWrite() + socket_->encryptedBytesToWrite() > (256 << 10)) {
      return;
    }
    if (written_ >= (64 << 20)) {
      done_ = true;
      socket_->abort();
      return;
    }
    chunk(QByteArray(64 << 10, '9'));
  }

  QByteArray body_;
  bool endless_;
  QByteArray status_;
  QByteArray headers_;
  QSslCertificate cert_;
  QSslKey key_;
  std::unique_ptr<QSslSocket> socket_;
  QTimer pump_;  // writes on while the socket takes it
  QByteArray request_;
  bool answered_ = false;
  bool client_closed_ = false;
  bool done_ = false;
  qint64 written_ = 0;
};

struct FeedCase {
  const char* name;
  QByteArray body;
  bool endless;
  const char* told;  // the version told, "" for none
};

// One check of `updater` against `server`, trusting its certificate; false
// when the check did not end within 30 s.
bool CheckAgainst(FeedServer* server, SharedUpdater* updater) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  const QSslConfiguration saved = tls;
  tls.setCaCertificates({server->cert()});
  QSslConfiguration::setDefaultConfiguration(tls);
  QSignalSpy finished(updater, &SharedUpdater::checkFinished);
  updater->setFeedURL(QUrl(QString("https://127.0.0.1:%1/plugin/mac_qz_sparkle.xml").arg(server->serverPort())));
  updater->checkForUpdatesInBackground();
  const bool ended = finished.wait(30000);
  QSslConfiguration::setDefaultConfiguration(saved);
  return ended;
}

QByteArray FeedOf(const QByteArray& version) {
  return "<rss xmlns:sparkle=\"x\"><channel><item><sparkle:version>" + version +
         "</sparkle:version></item></channel></rss>";
}

TEST(SharedUpdaterTest, TellsEveryFormOfANewerVersionOfABoundedFeed) {
  const QByteArray rss = "<rss xmlns:sparkle=\"x\"><channel>";
  const FeedCase cases[] = {
      {"newer", FeedOf("1.4.0"), false, "1.4.0"},
      {"capital V", FeedOf("V1.4.0"), false, "V1.4.0"},
      {"small v", FeedOf("v1.4.0"), false, "v1.4.0"},
      {"build in brackets", FeedOf("1.4.0 (140)"), false, "1.4.0 (140)"},
      {"beta", FeedOf("1.4.0-beta"), false, "1.4.0-beta"},
      {"b1", FeedOf("1.4.0b1"), false, "1.4.0b1"},
      {"build metadata", FeedOf("1.4.0+build.7"), false, "1.4.0+build.7"},
      {"dated fourth part", FeedOf("1.3.1.2015100112"), false, "1.3.1.2015100112"},
      {"space after the V", FeedOf("V 1.4.0"), false, "V 1.4.0"},
      {"space in front, as an attribute",
       "<rss xmlns:sparkle=\"x\"><channel><item><enclosure url=\"u\" sparkle:shortVersionString=\" 1.4.0\"/>"
       "</item></channel></rss>",
       false, "1.4.0"},
      {"same", FeedOf("V1.3.0"), false, ""},
      {"1 MB version text", FeedOf("2" + QByteArray(".0").repeated(500000)), false, ""},
      {"without end", rss + "<item><sparkle:version>1.4.0</sparkle:version></item><!-- ", true, ""},
  };
  for (const FeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    FeedServer server(c.body, c.endless);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    SharedUpdater updater;
    QStringList told;
    updater.setNotifier([&](const QString& v) { told << v; });
    ASSERT_TRUE(CheckAgainst(&server, &updater)) << server.written() << " written";
    EXPECT_EQ(std::string(c.told), told.join(",").left(40).toStdString());
    if (c.endless) {
      // The check closed the connection long before the server's cut.
      for (int i = 0; i < 3000 && !server.done(); ++i) QTest::qWait(10);
      EXPECT_TRUE(server.client_closed());
      EXPECT_LT(server.written(), 16 << 20);
    }
  }
}

QList<QMessageBox*> Boxes() {
  QList<QMessageBox*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      if (box->isVisible()) boxes << box;
    }
  }
  return boxes;
}

// The notice itself: a message box for a newer version in another form, none
// for a version text of 1 MB. The feed's version is shown as written, markup
// in it as text. Its words and its button are in the catalogue's language:
// under zh_CN they were English.
TEST(SharedUpdaterTest, NoticeIsAMessageBoxOnlyForAVersionInTheCataloguesLanguage) {
  InitAppValueResources();
  struct Language {
    const char* locale;
    const char* text;  // with the version for %1
    const char* button;
  } languages[] = {
      {"en_US", "Version %1 is available (this is 1.3.0).", "OK"},
      {"zh_CN", "已有新版本 %1（当前版本为 1.3.0）。", "确定"},
  };
  struct Case {
    const char* name;
    QByteArray version;  // as the feed's XML writes it
    const char* shown;   // the version as the notice shows it; nullptr: no box
  } cases[] = {
      {"capital V", "V1.4.0", "V1.4.0"},
      {"markup", "1.4.0&lt;h1&gt;&lt;u&gt;NOW&lt;br&gt;&amp;amp;%2", "1.4.0<h1><u>NOW<br>&amp;%2"},
      {"1 MB version text", "2" + QByteArray(".0").repeated(500000), nullptr},
  };
  for (const Language& l : languages) {
    SCOPED_TRACE(l.locale);
    QTranslator catalogue;
    ASSERT_TRUE(catalogue.load(QString(":/value/") + l.locale));
    QCoreApplication::installTranslator(&catalogue);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      FeedServer server(FeedOf(c.version), false);
      ASSERT_TRUE(server.ok());
      ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
      SharedUpdater updater;
      ASSERT_TRUE(CheckAgainst(&server, &updater));
      const QList<QMessageBox*> boxes = Boxes();
      ASSERT_EQ(c.shown ? 1 : 0, boxes.size());
      if (c.shown) {
        const QString text = QString::fromUtf8(l.text).arg(QString::fromLatin1(c.shown));
        EXPECT_EQ(text.toStdString(), boxes[0]->text().toStdString());
        // Shown as that text: the box's label takes no markup.
        QLabel* label = boxes[0]->findChild<QLabel*>("qt_msgbox_label");
        ASSERT_NE(nullptr, label);
        EXPECT_EQ(Qt::PlainText, label->textFormat());
        ASSERT_EQ(1, boxes[0]->buttons().size());
        EXPECT_EQ(l.button, boxes[0]->buttons()[0]->text().toStdString());
        boxes[0]->close();  // deletes itself
      }
    }
    QCoreApplication::removeTranslator(&catalogue);
  }
}

// Only a 200 answer carries the feed: the same feed in a redirect, a
// partial or another successful answer, or an error, announces nothing.
TEST(SharedUpdaterTest, OnlyA200AnswerIsReadAsTheFeed) {
  struct Case {
    const char* status;
    const char* headers;
    const char* told;
  } cases[] = {
      {"200 OK", "", "1.4.0"},
      {"302 Found", "Location: https://127.0.0.1:9/plugin/mac_qz_sparkle.xml\r\n", ""},
      {"206 Partial Content", "Content-Range: bytes 0-99/1000\r\n", ""},
      {"203 Non-Authoritative Information", "", ""},
      {"404 Not Found", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FeedServer server(FeedOf("1.4.0"), false, c.status, c.headers);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    SharedUpdater updater;
    QStringList told;
    updater.setNotifier([&](const QString& v) { told << v; });
    ASSERT_TRUE(CheckAgainst(&server, &updater));
    EXPECT_EQ(std::string(c.told), told.join(",").toStdString());
  }
}

TEST(SharedUpdaterTest, PlainHttpFeedIsNotFetched) {
  SharedUpdater updater;
  updater.setFeedURL(QUrl("http://127.0.0.1:1/plugin/mac_qz_sparkle.xml"));
  updater.checkForUpdatesInBackground();
  EXPECT_FALSE(updater.checking());
}

}  // namespace
