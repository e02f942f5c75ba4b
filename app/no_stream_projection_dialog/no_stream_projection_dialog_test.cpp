// The document window on Qt's offscreen platform: command interval and
// readiness, keys, mouse, overlay, pages from a file and from the resources,
// a whole document run against the document-service stand-ins and a
// simulated box on loopback, after which the logs are scanned for secrets,
// and viewer pages of the stand-ins' and of a page server of the test's own.
#include "app/no_stream_projection_dialog/no_stream_projection_dialog.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QWebFrame>
#include <QWebSettings>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/log4z/log4z.h"
#include "app/media_warm_up/media_warm_up.h"
#include "app/no_stream_projection_dialog/bounded_network_access.h"
#include "app/no_stream_projection_dialog/web_view.h"
#include "app/vdx_client_proxy/vdx_client_proxy.h"
#include "kzpc/kzpc_utils/verf_code.h"
#include "kzpc/session/ds/p2p_ds_client_session_proxy.h"
#include "testing/doc_services/doc_services_process.h"
#include "testing/loopback/loopback_net.h"
#include "testing/page_server/one_answer_server.h"
#include "testing/page_server/routed_page_server.h"
#include "testing/sim_box/sim_box_process.h"

namespace {

// While set, a load of the media back end's plugin (a file under a
// "gstreamer-1.0" folder) waits until it is cleared; each such wait is
// counted as it begins.
std::atomic<bool> g_hold_plugin_loads{false};
std::atomic<int> g_plugin_loads_held{0};

}  // namespace

// Every load of a library of this process comes through here (this
// program's definition comes first).
extern "C" void* dlopen(const char* file, int mode) {
  static const auto real = reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_NEXT, "dlopen"));
  if (file != nullptr && strstr(file, "/gstreamer-1.0/") != nullptr && g_hold_plugin_loads.load()) {
    g_plugin_loads_held.fetch_add(1);
    while (g_hold_plugin_loads.load()) usleep(1000);
  }
  return real(file, mode);
}

// QtWebKit and the offscreen platform keep allocations past QApplication's end.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt5WebKit.so\nleak:libqoffscreen.so\nleak:QScreen::QScreen\nleak:QPlatformScreen::QPlatformScreen\n"
         "leak:QWindowSystemInterface::handleScreenAdded\n";
}

namespace {

QTemporaryDir* g_shared_dir = nullptr;

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_shared_dir = new QTemporaryDir;
    qputenv("BEAMORA_SHARED_DIR", QFile::encodeName(g_shared_dir->path()));
    static int argc = 1;
    static char name[] = "app_no_stream_projection_dialog_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    delete g_shared_dir;
  }

 private:
  QApplication* app_ = nullptr;
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

std::mutex g_mutex;
std::vector<std::string> g_app_lines;  // message parts
std::vector<std::string> g_debug_lines;

void CollectDebug(QtMsgType, const QMessageLogContext&, const QString& msg) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_debug_lines.push_back(msg.toStdString());
}

std::string Message(const std::string& line) {
  size_t begin = line.find("] ");
  size_t end = line.rfind(" ( ");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return line;
  return line.substr(begin + 2, end - begin - 2);
}

bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  for (int waited = 0; !done(); waited += 10) {
    if (waited >= timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
  return true;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clear();
    ILog4zManager::GetInstance()->SetSinkForTesting([](int, const std::string& text) {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_app_lines.push_back(Message(text));
    });
    qInstallMessageHandler(CollectDebug);
    dialog_.reset(new NoStreamProjectionDialog(nullptr, [this] { return now_.load(); }));
    view_ = dialog_->viewForTesting();
    // The empty page of construction may finish at any time: start from "not ready".
    WaitUntil([] { return false; }, 50);
    view_->resetloadFinished();
    Clear();
  }
  void TearDown() override {
    dialog_.reset();
    qInstallMessageHandler(nullptr);
    ILog4zManager::GetInstance()->SetSinkForTesting(nullptr);
  }

  static void Clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_app_lines.clear();
    g_debug_lines.clear();
  }
  // Application lines without the key handler's fixed preamble.
  // `view_lines`: keep the view's own load lines (progress, "loadFinished").
  static std::vector<std::string> Lines(bool view_lines = true) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> out;
    for (const std::string& l : g_app_lines) {
      if (l == "keyPressEvent" || l == "eventFilter KeyPress" || l.rfind("eventFilter KeyPress pre_", 0) == 0) continue;
      if (!view_lines && (l == "loadFinished" || l.find_first_not_of("0123456789") == std::string::npos)) continue;
      out.push_back(l);
    }
    return out;
  }
  void Key(int key, ulong timestamp) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    press.setTimestamp(timestamp);
    QCoreApplication::sendEvent(dialog_.get(), &press);
  }

  std::atomic<int64_t> now_{1000000};
  std::unique_ptr<NoStreamProjectionDialog> dialog_;
  WebView* view_ = nullptr;
};

TEST_F(DialogTest, CommandsNeedAFinishedLoadAndSixHundredMilliseconds) {
  now_ += 599;
  dialog_->onNextPage();  // 599 ms after construction
  now_ += 1;
  dialog_->onNextPage();  // not ready, but the interval restarts
  now_ += 599;
  view_->loadFinished();
  dialog_->onPrePage();
  now_ += 1;
  dialog_->onPrePage();  // sent
  now_ -= 10000;         // wall clock set back
  dialog_->onNextPage();
  now_ += 10599;
  dialog_->onNextPage();
  now_ += 1;
  dialog_->onNextPage();  // sent
  EXPECT_EQ((std::vector<std::string>{"onNextPage", "onNextPage to fast, ignore it", "onNextPage",
                                      "web view is not ready", "loadFinished", "onPrePage",
                                      "onPrePage to fast, ignore it", "onPrePage", "onNextPage",
                                      "onNextPage to fast, ignore it", "onNextPage", "onNextPage to fast, ignore it",
                                      "onNextPage"}),
            Lines());
}

TEST_F(DialogTest, KeysTurnPagesOnceAndFastKeysAreDropped) {
  struct Step {
    int key;
    ulong timestamp;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> lines;
    int closes;
  } cases[] = {
      {"space", {{Qt::Key_Space, 1000}}, {"Key_Space", "onNextPage"}, 0},
      {"right then left", {{Qt::Key_Right, 1000}, {Qt::Key_Left, 1600}}, {"Key_Right", "onNextPage", "Key_Left", "onPrePage"}, 0},
      {"down then right", {{Qt::Key_Down, 1000}, {Qt::Key_Right, 1599}}, {"input so fast, ignore it"}, 0},
      {"letter then space", {{Qt::Key_A, 1000}, {Qt::Key_Space, 1400}}, {"input so fast, ignore it"}, 0},
      {"earlier timestamp passes", {{Qt::Key_A, 5000}, {Qt::Key_Left, 1000}}, {"Key_Left", "onPrePage"}, 0},
      {"untimed down and up", {{Qt::Key_Down, 0}, {Qt::Key_Up, 0}}, {"Key_Down", "Key_Up"}, 0},
      {"escape", {{Qt::Key_Escape, 1000}}, {"NoStreamProjectionDialog closeEvent"}, 1},
      {"fast escape", {{Qt::Key_Space, 1000}, {Qt::Key_Escape, 1300}}, {"Key_Space", "onNextPage", "input so fast, ignore it"}, 0},
      {"return presses nothing", {{Qt::Key_Return, 1000}}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialog_.reset(new NoStreamProjectionDialog(nullptr, [this] { return now_.load(); }));
    view_ = dialog_->viewForTesting();
    view_->loadFinished();
    dialog_->show();
    QSignalSpy closes(dialog_.get(), &NoStreamProjectionDialog::closeDialog);
    Clear();
    for (const Step& s : c.steps) {
      now_ += 1000;  // the command interval is not what these cases test
      Key(s.key, s.timestamp);
    }
    EXPECT_EQ(c.lines, Lines(false));  // a close blanks the view, which then reports its load
    EXPECT_EQ(c.closes, closes.count());
  }
}

TEST_F(DialogTest, LocalButtonsTurnOnlyTheLocalPage) {
  dialog_->nextPage();
  dialog_->prePage();
  EXPECT_EQ((std::vector<std::string>{"nextPage", "prePage"}), Lines());
}

TEST_F(DialogTest, ClicksIntoTheDocumentAreSwallowedWheelIsNot) {
  QPointF at(10, 10);
  QMouseEvent press(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QWheelEvent wheel(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QObject* filter = dialog_.get();  // eventFilter is public on QObject
  EXPECT_TRUE(filter->eventFilter(view_, &press));
  EXPECT_TRUE(filter->eventFilter(view_, &release));
  EXPECT_TRUE(filter->eventFilter(view_, &dbl));
  EXPECT_FALSE(filter->eventFilter(view_, &move));
  EXPECT_FALSE(filter->eventFilter(view_, &wheel));
  EXPECT_FALSE(filter->eventFilter(dialog_.get(), &press));
}

TEST_F(DialogTest, DraggingTheWindowAreaMovesTheWindow) {
  dialog_->resize(400, 300);
  dialog_->move(100, 100);
  dialog_->show();
  WaitUntil([] { return false; }, 20);
  const QPoint start = dialog_->pos();
  const QPoint grab = dialog_->mapToGlobal(QPoint(10, 10));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(grab), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(dialog_.get(), &press);
  QMouseEvent move(QEvent::MouseMove, QPointF(40, 30), QPointF(grab + QPoint(30, 20)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(dialog_.get(), &move);
  EXPECT_EQ(start + QPoint(30, 20), dialog_->pos());
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(40, 30), QPointF(grab + QPoint(30, 20)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(dialog_.get(), &release);
  QMouseEvent after(QEvent::MouseMove, QPointF(80, 80), QPointF(grab + QPoint(70, 70)), Qt::NoButton, Qt::NoButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(dialog_.get(), &after);  // no longer dragging
  EXPECT_EQ(start + QPoint(30, 20), dialog_->pos());
  std::vector<std::string> lines = Lines(false);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(0u, lines[0].rfind("x: ", 0));
  EXPECT_EQ("mouseReleaseEvent", lines[1]);
}

int DarkPixels(QWidget* w) {
  QImage img = w->grab().toImage();
  int cx = w->width() / 2, cy = w->height() / 2, dark = 0;
  for (int y = cy - 80; y < cy; ++y) {
    for (int x = cx - 150; x < cx + 180; ++x) dark += qGray(img.pixel(x, y)) < 128;
  }
  return dark;
}

TEST_F(DialogTest, LoadingOverlayIsGoneAtEightyPercent) {
  WebView view;
  view.resize(800, 600);
  view.show();
  WaitUntil([] { return false; }, 50);
  view.resetloadFinished();
  view.loadProgress(79);
  EXPECT_GT(DarkPixels(&view), 0);
  view.loadProgress(80);
  EXPECT_EQ(0, DarkPixels(&view));
  view.loadProgress(10);
  view.loadFinished();
  EXPECT_EQ(0, DarkPixels(&view));
}

// --- A whole document run -------------------------------------------------

const char kLocalIp[] = "127.9.9.9";

class NullCapture : public DesktopCapture {
 public:
  int startDesktopCapture(const std::string*, int, int, int, const char*) override { return 0; }
  int stopDesktopCapture() override { return 0; }
};

class WindowCallback : public IP2PDsClientSessionCb {
 public:
  explicit WindowCallback(NoStreamProjectionDialog* dialog) : dialog_(dialog) {}
  void onAcceptProjection() override { accepted = true; }
  void onRejectProjection(int) override {}
  void onPeerBusy() override {}
  void onStopProjection() override {}
  // The session thread turns the local page, as the main window does.
  void onNoStreamProjectionCommandResponse(ProjectionCommand command) override {
    ++responses;
    if (command == ProjectionCommand_Next) dialog_->nextPage();
    else dialog_->prePage();
  }
  std::atomic<bool> accepted{false};
  std::atomic<int> responses{0};

 private:
  NoStreamProjectionDialog* dialog_;
};

// Peak resident memory since the last ResetPeakMemory (VmHWM).
void ResetPeakMemory() {
  QFile refs("/proc/self/clear_refs");
  if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

std::string PeakMemory() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return "?";
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().toStdString();
  }
  return "?";
}

// The document services' settings for the stand-ins of `services`.
DocServiceSettings StandInSettings(const DocServicesProcess& services, const DocServicesKeys& keys) {
  const QString base = QString::fromStdString(services.base_url());
  DocServiceSettings settings;
  settings.coffer_token_api = base + "/rest/1.0/token?";
  settings.coffer_file_api = base + "/rest/1.0/file";
  settings.vdx_get_file_url_api = base + "/getPreviewUrl?";
  settings.vdx_view_doc_api = base + "/viewDoc?";
  settings.vdx_app_key = QString::fromStdString(keys.vdx_app_key);
  settings.coffer_app_key = QString::fromStdString(keys.coffer_app_key);
  settings.coffer_app_secret = QString::fromStdString(keys.coffer_app_secret);
  return settings;
}

// Runs `script` in the view's main frame once the window's media set-up has
// ended (started here if it had not): a script's run sets up the web
// engine's media if nothing has yet, which the window's thread must not do
// while the set-up runs on its own thread (media_warm_up.h), or every page
// of the process goes without media.
QVariant Js(WebView* view, const char* script) {
  MediaWarmUp::Start();
  if (!WaitUntil([] { return MediaWarmUp::Done(); }, 120000)) ADD_FAILURE() << "the media set-up has not ended";
  return view->page()->mainFrame()->evaluateJavaScript(script);
}

// An alert() and a prompt() of the viewer page are dialogs the user answers,
// showing the page's words as they are written, markup and "&" as text: laid
// out as a plain label lays them out. A prompt gives the page what was typed,
// or null when it is cancelled.
TEST(QZWebPageTest, AlertAndPromptShowThePagesWordsAsText) {
  const QString words = "<h1><u>HUGE</u></h1>A & B<br>&amp;";
  struct Case {
    const char* name;
    const char* call;  // the script's call, around the words' literal
    bool accept;
    const char* result;
  } cases[] = {{"prompt answered", "String(prompt(%1, 'offered'))", true, "typed"},
               {"prompt cancelled", "String(prompt(%1, 'offered'))", false, "null"},
               {"alert", "String(alert(%1))", true, "undefined"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebView view;
    view.setPage(new QZWebPage(&view));
    view.setHtml("<html><body></body></html>");
    QString shown;
    bool plain = false;
    QString offered;
    QSize hint;
    QSize plain_hint;
    int dialogs = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* prompt = qobject_cast<QInputDialog*>(w);
        auto* box = qobject_cast<QMessageBox*>(w);
        if ((prompt == nullptr && box == nullptr) || !w->isVisible()) continue;
        ++dialogs;
        QLabel* label = prompt != nullptr ? prompt->findChild<QLabel*>() : box->findChild<QLabel*>("qt_msgbox_label");
        if (label != nullptr) {
          shown = label->text();
          plain = label->textFormat() == Qt::PlainText ||
                  (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
          hint = label->sizeHint();
          QLabel plain;
          plain.setTextFormat(Qt::PlainText);
          plain.setWordWrap(label->wordWrap());
          plain.setFont(label->font());
          plain.setText(words);
          plain_hint = plain.sizeHint();
        }
        if (prompt != nullptr) {
          offered = prompt->textValue();
          prompt->setTextValue("typed");
        }
        if (c.accept) {
          static_cast<QDialog*>(w)->accept();
        } else {
          static_cast<QDialog*>(w)->reject();
        }
      }
    });
    poll.start(10);
    // The words as a script's string literal: the one element of a JSON array.
    const QString literal =
        QString::fromUtf8(QJsonDocument(QJsonArray{words}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
    const QString result = Js(&view, QString(c.call).arg(literal).toUtf8().constData()).toString();
    EXPECT_EQ(1, dialogs);
    EXPECT_NE(-1, shown.indexOf("<h1><u>HUGE</u></h1>A "));
    EXPECT_TRUE(plain);
    if (QString(c.call).startsWith("String(prompt")) {
      // The input's buddy: "&" shows as itself, not as a shortcut mark.
      EXPECT_EQ(plain_hint, hint);
      EXPECT_EQ("offered", offered.toStdString());
    }
    EXPECT_EQ(c.result, result.toStdString());
  }
}

// A page and its script that Qt's network finishes at once, from a file and
// from the application's resources: the load finishes, the page's script
// runs and page commands go out.
TEST_F(DialogTest, LocalPagesFinishTheirLoad) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* name : {"local_page.html", "local_page.js"}) {
    ASSERT_TRUE(QFile::copy(QString(":/local_page/") + name, dir.filePath(name)));
  }
  const QByteArray urls[] = {QUrl::fromLocalFile(dir.filePath("local_page.html")).toEncoded(),
                             "qrc:///local_page/local_page.html"};
  for (const QByteArray& url : urls) {
    SCOPED_TRACE(url.constData());
    view_->resetloadFinished();
    dialog_->setFileUrl(url);
    ASSERT_TRUE(WaitUntil([&] { return view_->isLoadFinished(); }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return Js(view_, "typeof vdxLocalPage").toString() == "string"; }, 30000));
    EXPECT_EQ("loaded", Js(view_, "vdxLocalPage").toString().toStdString());
    now_ += 1000;
    Clear();
    dialog_->onNextPage();
    EXPECT_EQ(std::vector<std::string>{"onNextPage"}, Lines(false));
  }
}

// Until the web engine's media set-up has ended (a new user's, in an empty
// cache folder: seconds on a slow disk) the window loads nothing; then the
// last link given loads, unless the window closed meanwhile. Each case needs
// a process where no set-up has run yet (CTest runs each in its own).
class MediaWaitTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_TRUE(cache_.isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache_.path()));
    if (MediaWarmUp::Done()) GTEST_SKIP() << "the media set-up ran earlier in this process";
  }
  // Runs the event loop until the set-up has ended and what waited for it
  // has run.
  static bool WaitMediaSetUp() {
    QObject context;
    bool told = false;
    MediaWarmUp::WhenDone(&context, [&] { told = true; });
    if (!WaitUntil([&] { return told; }, 120000)) return false;
    WaitUntil([] { return false; }, 50);
    return true;
  }

  QTemporaryDir cache_;
};

TEST_F(MediaWaitTest, TheLastLinkLoadsOnceTheSetUpHasEnded) {
  dialog_->setFileUrl("qrc:///local_page/local_page.html?first");
  dialog_->setFileUrl("qrc:///local_page/local_page.html?last");
  if (MediaWarmUp::Done()) GTEST_SKIP() << "the set-up ended within the two calls";
  EXPECT_TRUE(view_->url().isEmpty()) << view_->url().toString().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return view_->isLoadFinished(); }, 120000));
  EXPECT_TRUE(MediaWarmUp::Done());
  EXPECT_EQ("qrc:///local_page/local_page.html?last", view_->url().toString().toStdString());
  ASSERT_TRUE(WaitUntil([&] { return Js(view_, "typeof vdxLocalPage").toString() == "string"; }, 30000));
}

// A notes click while the set-up runs (held at its first plugin load as the
// back end builds a new user's registry in this process, after it counts as
// initialised) returns at once, runs no script, and leaves the engine's media
// to the set-up: once the page has loaded, a video element of it is a media
// player's.
TEST_F(MediaWaitTest, ANotesClickDuringTheSetUpLeavesTheMediaToIt) {
  qputenv("GST_REGISTRY_FORK", "no");  // the registry's plugin loads come through dlopen above
  g_hold_plugin_loads = true;
  // Ends the hold once told (the click has returned, or the case ends), or
  // after 60 s whatever the click does (it may wait for the held set-up).
  struct Release {
    std::mutex mutex;
    std::condition_variable cv;
    bool told = false;
    bool forced = false;
    std::thread thread;
    void Tell() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        told = true;
      }
      cv.notify_all();
    }
    ~Release() {
      Tell();
      if (thread.joinable()) thread.join();
    }
  } release;
  release.thread = std::thread([&release] {
    std::unique_lock<std::mutex> lock(release.mutex);
    release.forced = !release.cv.wait_for(lock, std::chrono::seconds(60), [&] { return release.told; });
    g_hold_plugin_loads = false;
  });

  dialog_->setFileUrl("qrc:///local_page/local_page.html");
  ASSERT_TRUE(WaitUntil([] { return g_plugin_loads_held.load() > 0; }, 60000));
  ASSERT_FALSE(MediaWarmUp::Done());
  Clear();
  dialog_->onShowComments();
  release.Tell();
  EXPECT_EQ(std::vector<std::string>({"onShowComments", "web view is not ready"}), Lines(false));
  ASSERT_TRUE(WaitUntil([&] { return view_->isLoadFinished(); }, 120000));
  {
    std::lock_guard<std::mutex> lock(release.mutex);
    EXPECT_FALSE(release.forced) << "the click returned only once the hold was ended for it";
  }
  EXPECT_EQ("qrc:///local_page/local_page.html", view_->url().toString().toStdString());
  EXPECT_EQ("function", Js(view_, "typeof document.createElement('video').canPlayType").toString().toStdString());
  // Once the set-up has ended, the click runs the page's script.
  Js(view_, "var vdxNotes = 0; function vdx_showOrHideNotes() { ++vdxNotes; }");
  Clear();
  dialog_->onShowComments();
  EXPECT_EQ(std::vector<std::string>({"onShowComments"}), Lines(false));
  EXPECT_EQ(1, Js(view_, "vdxNotes").toInt());
}

TEST_F(MediaWaitTest, ACloseDropsTheWaitingLink) {
  dialog_->setFileUrl("qrc:///local_page/local_page.html");
  dialog_->close();
  if (MediaWarmUp::Done()) GTEST_SKIP() << "the set-up ended before the close";
  ASSERT_TRUE(WaitMediaSetUp());
  // The close's own empty page at most.
  EXPECT_EQ(std::string::npos, view_->url().toString().toStdString().find("local_page"))
      << view_->url().toString().toStdString();
  EXPECT_EQ("undefined", Js(view_, "typeof vdxLocalPage").toString().toStdString());
  // The next link loads at once.
  view_->resetloadFinished();
  dialog_->setFileUrl("qrc:///local_page/local_page.html?next");
  ASSERT_TRUE(WaitUntil([&] { return view_->isLoadFinished(); }, 30000));
  EXPECT_EQ("qrc:///local_page/local_page.html?next", view_->url().toString().toStdString());
}

TEST_F(DialogTest, DocumentRunTurnsBoxAndLocalPageAndLogsNoSecret) {
  ILog4zManager* log = ILog4zManager::GetInstance();
  ASSERT_TRUE(log->Start());

  // Upload and viewer links.
  DocServicesKeys keys;
  DocServicesProcess services(keys);
  ASSERT_NE(0, services.port());
  VdxClientProxy client(StandInSettings(services, keys));
  QTemporaryDir docs;
  QByteArray path = QFile::encodeName(docs.path() + "/quarterly review.pptx");
  {
    QFile f(QString::fromUtf8(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(50000, 's'));
  }
  QByteArray file_id = client.getFileIdByFilePath(path);
  ASSERT_FALSE(file_id.isEmpty());
  QList<QByteArray> urls = client.getUrlByFileId(file_id, path, 2);
  ASSERT_EQ(2, urls.size());

  // The box and the session.
  testing_loopback::LoopbackNet net;
  ASSERT_TRUE(net.ok());
  std::string box_ip = net.Address(201);
  SimBoxProcess box(box_ip + ":11222", {});
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  WindowCallback callback(dialog_.get());
  P2PDsClientSessionOptions options;
  options.tick_ms = 100;
  options.local_ip = [] { return std::string(kLocalIp); };
  options.capture_factory = [] { return std::unique_ptr<DesktopCapture>(new NullCapture); };
  P2PDsClientSessionProxy proxy(&callback, options);
  ASSERT_EQ(0, proxy.init());
  dialog_->setP2PDsClientSessionProxy(&proxy);

  // The window loads the local link while the box is asked.
  dialog_->setFileUrl(urls[0]);
  QWebSettings* ws = view_->settings();
  EXPECT_FALSE(ws->testAttribute(QWebSettings::PluginsEnabled));
  EXPECT_FALSE(ws->testAttribute(QWebSettings::JavaEnabled));
  EXPECT_FALSE(ws->testAttribute(QWebSettings::DeveloperExtrasEnabled));
  EXPECT_FALSE(ws->testAttribute(QWebSettings::JavascriptCanOpenWindows));
  EXPECT_FALSE(ws->testAttribute(QWebSettings::JavascriptCanAccessClipboard));
  EXPECT_TRUE(ws->testAttribute(QWebSettings::JavascriptEnabled));
  EXPECT_TRUE(ws->testAttribute(QWebSettings::LocalStorageEnabled));
  P2PDsClientSettings s;
  s.link_num = 1;
  s.projection_mode = ProjectionMode_NoStream;
  char code[6];
  ASSERT_EQ(0, kzpc_utils::get_verf_code_from_ip(box_ip.c_str(), code));
  s.verf_code[0] = code;
  snprintf(s.file_url[0], sizeof(s.file_url[0]), "%s", urls[1].constData());
  snprintf(s.file_suffix, sizeof(s.file_suffix), "pptx");
  ASSERT_EQ(0, proxy.startProjection(s));
  ASSERT_TRUE(WaitUntil([&] { return callback.accepted.load() && view_->isLoadFinished(); })) << box.Dump();
  ASSERT_TRUE(WaitUntil([&] { return Js(view_, "typeof vdxPage").toString() == "number"; }));
  EXPECT_EQ(1, Js(view_, "vdxPage").toInt());
  EXPECT_TRUE(Js(view_, "vdxAskConfirm()").toBool());  // accepted without a dialog

  const std::vector<std::string> command = {"\"event\": \"recv\"", "\"type\": 2327"};
  now_ += 1000;
  dialog_->onNextPage();
  ASSERT_TRUE(box.WaitFor(command, 1)) << box.Dump();
  ASSERT_TRUE(WaitUntil([&] { return Js(view_, "vdxPage").toInt() == 2; })) << box.Dump();

  now_ += 100;
  dialog_->onNextPage();  // too soon: dropped
  now_ += 600;
  dialog_->onPrePage();
  ASSERT_TRUE(box.WaitFor(command, 2)) << box.Dump();
  ASSERT_TRUE(WaitUntil([&] { return Js(view_, "vdxPage").toInt() == 1 && callback.responses == 2; }));
  EXPECT_EQ(2, box.Count(command));

  dialog_->nextPage();  // local only
  dialog_->nextPage();
  ASSERT_TRUE(WaitUntil([&] { return Js(view_, "vdxPage").toInt() == 3; }));
  EXPECT_EQ(2, box.Count(command));

  dialog_->onShowComments();
  EXPECT_TRUE(Js(view_, "vdxNotes").toBool());

  QSignalSpy closes(dialog_.get(), &NoStreamProjectionDialog::closeDialog);
  EXPECT_EQ(0, proxy.stopProjection());
  dialog_->close();
  EXPECT_EQ(1, closes.count());
  EXPECT_FALSE(view_->isLoadFinished());
  EXPECT_EQ(0, proxy.terminate());
  log->Flush();
  log->Stop();

  // Nothing secret in the log files or on the debug stream.
  QStringList secrets = {QString::fromStdString(keys.coffer_app_key), QString::fromStdString(keys.coffer_app_secret),
                         QString::fromStdString(keys.vdx_app_key), "viewToken=", "signature=", "appKey="};
  for (const QByteArray& u : urls) secrets << QString::fromUtf8(u);
  const QRegularExpression tokens("tok[0-9a-f]{24}|vt[0-9a-f]{20}");
  QString files;
  int app_log_lines = 0;
  QDirIterator it(g_shared_dir->path(), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(f.readAll());
    if (f.fileName().contains("qz_ui_")) app_log_lines += text.count('\n');
    files += text;
  }
  QString debug;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const std::string& l : g_debug_lines) debug += QString::fromStdString(l) + "\n";
  }
  EXPECT_GT(app_log_lines, 10);
  for (const QString& text : {files, debug}) {
    for (const QString& secret : secrets) EXPECT_FALSE(text.contains(secret)) << secret.toStdString();
    EXPECT_FALSE(tokens.match(text).hasMatch()) << tokens.match(text).captured().toStdString();
  }
}

// `link` with `pad_bytes` more in its query, ahead of the view token: a link
// cut short loses its token and shows no viewer.
QByteArray PaddedLink(const QByteArray& link, int pad_bytes) {
  QByteArray padded = link;
  padded.replace("viewDoc?", "viewDoc?pad=" + QByteArray(pad_bytes, 'p') + "&");
  return padded;
}

// The view token of a viewer link.
QByteArray ViewToken(const QByteArray& link) {
  const int at = link.indexOf("viewToken=") + 10;
  return link.mid(at, link.indexOf('&', at) - at);
}

// The window with the document-service stand-ins and three viewer links of
// theirs.
class ViewerTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_NE(0, services_.port());
    VdxClientProxy client(StandInSettings(services_, keys_));
    urls_ = client.getUrlByFileId("fid1", "deck.pptx", 3);
    ASSERT_EQ(3, urls_.size());
  }
  void Mode(const std::string& mode) {
    ASSERT_NE(std::string::npos, services_.Command("mode viewer " + mode).find("ok"));
  }

  DocServicesKeys keys_;
  DocServicesProcess services_{keys_};
  QList<QByteArray> urls_;
};

// A viewer page with a slide picture of 15 MiB and a script of 10 MiB (sent
// gzip-compressed, so that what it unpacks to counts): both load whole. A
// viewer link of 64 KiB loads whole too.
TEST_F(ViewerTest, LargeSlidesAndLongLinksLoadWhole) {

  Mode("big");
  dialog_->setFileUrl(urls_[0]);
  ASSERT_TRUE(WaitUntil([&] { return view_->isLoadFinished(); }, 60000));
  ASSERT_TRUE(WaitUntil([&] { return Js(view_, "vdxPictureState").toString() != "loading"; }, 60000));
  EXPECT_EQ("loaded", Js(view_, "vdxPictureState").toString().toStdString());
  EXPECT_EQ(2048, Js(view_, "document.getElementById('vdxPicture').naturalWidth").toInt());
  EXPECT_EQ(1920, Js(view_, "document.getElementById('vdxPicture').naturalHeight").toInt());
  EXPECT_EQ("boolean", Js(view_, "typeof vdxBigScript").toString().toStdString());
  const std::vector<std::string> lines = Lines();
  for (const std::string& l : lines) EXPECT_EQ(std::string::npos, l.find("too large")) << l;

  Mode("ok");
  view_->resetloadFinished();
  dialog_->setFileUrl(PaddedLink(urls_[1], 64 << 10));
  ASSERT_TRUE(WaitUntil([&] { return view_->isLoadFinished(); }, 60000));
  ASSERT_TRUE(WaitUntil([&] { return Js(view_, "typeof vdxPage").toString() == "number"; }, 30000));
}

// The page's own replies keep what the web engine reads of them: a viewer
// link that redirects loads the viewer, and a synchronous request of the page
// gets its answer.
TEST_F(ViewerTest, RedirectedLinksAndSynchronousRequestsOfThePageWork) {
  OneAnswerServer redirect("HTTP/1.1 302 Found\r\nLocation: " + urls_[0] + "\r\nContent-Length: 0\r\n\r\n");
  dialog_->setFileUrl(QString("http://127.0.0.1:%1/moved").arg(redirect.serverPort()).toUtf8());
  ASSERT_TRUE(WaitUntil([&] { return Js(view_, "typeof vdxPage").toString() == "number"; }, 30000));
  EXPECT_GT(Js(view_,
               "var request = new XMLHttpRequest(); request.open('GET', location.href, false); request.send(null);"
               "request.responseText.indexOf('vdx_showOrHideNotes')")
                .toInt(),
            0);
}

// The child frame of `view`'s page whose address has `host`, or null.
QWebFrame* ChildFrameOn(WebView* view, const QString& host) {
  for (QWebFrame* frame : view->page()->mainFrame()->childFrames()) {
    if (frame->evaluateJavaScript("location.hostname").toString() == host) return frame;
  }
  return nullptr;
}

// What the page's frames and the page it goes to read as document.referrer:
// a frame of the page's own origin the page's whole address, a frame of
// another origin and a page of another origin the page's origin alone, never
// the view token.
TEST_F(ViewerTest, AnotherOriginReadsNoTokenInDocumentReferrer) {
  Mode("frames");
  dialog_->setFileUrl(urls_[0]);
  const QString origin = QString("http://127.0.0.1:%1/").arg(services_.port());
  auto referrer_on = [&](const char* host) -> QString {
    QWebFrame* frame = ChildFrameOn(view_, host);
    if (frame == nullptr || frame->evaluateJavaScript("typeof vdxReferrer").toString() != "string") return "<none>";
    return frame->evaluateJavaScript("vdxReferrer").toString();
  };
  auto frames = [&] {
    std::string text;
    for (QWebFrame* frame : view_->page()->mainFrame()->childFrames()) {
      text += frame->evaluateJavaScript("location.href").toString().toStdString() + " " +
              frame->evaluateJavaScript("typeof vdxReferrer").toString().toStdString() + "\n";
    }
    return text;
  };
  ASSERT_TRUE(WaitUntil([&] { return referrer_on("127.0.0.1") != "<none>" && referrer_on("localhost") != "<none>"; },
                        30000))
      << frames();
  const QString page = Js(view_, "location.href").toString();
  ASSERT_TRUE(page.contains("viewToken=")) << page.toStdString();
  EXPECT_EQ(page.toStdString(), referrer_on("127.0.0.1").toStdString());
  EXPECT_EQ(origin.toStdString(), referrer_on("localhost").toStdString());

  Js(view_, "vdxLeave()");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Js(view_, "location.hostname").toString() == "localhost" &&
               Js(view_, "typeof vdxReferrer").toString() == "string";
      },
      30000));
  EXPECT_EQ(origin.toStdString(), Js(view_, "vdxReferrer").toString().toStdString());
}

// A viewer page of the test's own: a frame of its own origin, a form the test
// fills in and submits, and a script's POST; pages it reaches note their
// document.referrer in vdxReferrer and what was sent to them in vdxEcho.
const char kOwnViewerPage[] = R"(<!DOCTYPE html><html><body>
<iframe name="vdxFrame" src="/own.html"></iframe>
<form id="vdxForm"><input name="vdxField" value="form"></form>
<script>
var vdxAnswers = [];
function vdxPost(path) {
  var request = new XMLHttpRequest();
  request.open('POST', path);
  request.onload = function() { vdxAnswers.push(request.status + ' ' + request.responseText); };
  request.onerror = function() { vdxAnswers.push('error'); };
  request.send('vdxBody=' + path);
}
function vdxSubmit(method, action, target) {
  var form = document.getElementById('vdxForm');
  form.method = method;
  form.action = action;
  form.target = target;
  form.submit();
}
</script></body></html>)";

// A page that notes its document.referrer and what was sent to it.
QByteArray LandingPage(const RoutedPageServer::Request& request) {
  return RoutedPageServer::Ok("text/html", "<!DOCTYPE html><html><body><script>var vdxReferrer = document.referrer;"
                                           "var vdxEcho = '" + request.method + " " + request.body +
                                               "';</script></body></html>");
}

// The window on the viewer page of a page server of the test's own, reached
// as 127.0.0.1; the same server as localhost is another origin.
class OwnViewerTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_TRUE(server_.isListening());
    server_.Route("/viewDoc", [](const RoutedPageServer::Request&) {
      return RoutedPageServer::Ok("text/html", kOwnViewerPage);
    });
    server_.Route("/own.html", LandingPage);
    server_.Route("/landing.html", LandingPage);
  }

  // Loads the viewer page (or the one at `url`), its frame included.
  void Open() { Open(PageUrl()); }
  void Open(const QByteArray& url) {
    dialog_->setFileUrl(url);
    ASSERT_TRUE(WaitUntil(
        [&] {
          QWebFrame* frame = Frame();
          return Js(view_, "typeof vdxSubmit").toString() == "function" && frame != nullptr &&
                 frame->evaluateJavaScript("location.pathname").toString() == "/own.html" &&
                 frame->evaluateJavaScript("typeof vdxReferrer").toString() == "string";
        },
        30000));
  }
  QByteArray PageUrl() const { return server_.Url("127.0.0.1", "/viewDoc?viewToken=vtsecret"); }
  QWebFrame* Frame() const { return view_->page()->mainFrame()->childFrames().value(0); }
  // The requests the server had for `path` since the `from`th.
  std::vector<RoutedPageServer::Request> RequestsFor(const QByteArray& path, size_t from) const {
    std::vector<RoutedPageServer::Request> found;
    for (size_t i = from; i < server_.requests().size(); ++i) {
      if (server_.requests()[i].path == path) found.push_back(server_.requests()[i]);
    }
    return found;
  }

  RoutedPageServer server_;
};

// Watches the request bodies the web engine hands `manager` (it makes each a
// child of the reply it gets): counts in freed_early() each body that went
// while a reply of the manager for its address, the network's that reads it,
// was still there, whether or not the network used it afterwards.
class BodyWatch : public QObject {
 public:
  explicit BodyWatch(QNetworkAccessManager* manager) : manager_(manager) { manager->installEventFilter(this); }
  int bodies() const { return bodies_; }
  int freed_early() const { return freed_early_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ChildAdded) return false;
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (watched == manager_) {
      // A reply, still being made: its body comes once it is whole.
      replies_.emplace_back(child);
      child->installEventFilter(this);
      return false;
    }
    auto* reply = qobject_cast<QNetworkReply*>(watched);
    auto* body = qobject_cast<QIODevice*>(child);
    // A body moved to another reply while it lives is the same body.
    if (reply == nullptr || body == nullptr || qobject_cast<QNetworkReply*>(child) != nullptr ||
        !living_.insert(body).second) {
      return false;
    }
    ++bodies_;
    const QUrl url = reply->url();
    connect(body, &QObject::destroyed, this, [this, body, url] {
      living_.erase(body);
      for (const QPointer<QObject>& r : replies_) {
        auto* live = qobject_cast<QNetworkReply*>(r.data());
        if (live != nullptr && live->url() == url) ++freed_early_;
      }
    });
    return false;
  }

 private:
  QNetworkAccessManager* const manager_;
  std::vector<QPointer<QObject>> replies_;
  std::set<QObject*> living_;
  int bodies_ = 0;
  int freed_early_ = 0;
};

// A script's POST and a form's POST into a frame, answered 307 and 308 to
// another path of the page's own origin, 20 times each: the engine sends each
// again with its body and the page gets the answer, the window going on, and
// no body goes while the network's reply that reads it is still there.
TEST_F(OwnViewerTest, PostsAnswered307Or308AreSentAgainWithTheirBody) {
  for (const char* code : {"307 Temporary Redirect", "308 Permanent Redirect"}) {
    const QByteArray number = QByteArray(code).left(3);
    server_.Route("/script" + number, [code](const RoutedPageServer::Request& r) {
      return RoutedPageServer::Redirect(code, "/echo?" + r.target.mid(r.target.indexOf('?') + 1));
    });
    server_.Route("/form" + number, [code](const RoutedPageServer::Request& r) {
      return RoutedPageServer::Redirect(code, "/landing.html?" + r.target.mid(r.target.indexOf('?') + 1));
    });
  }
  server_.Route("/echo", [](const RoutedPageServer::Request& r) {
    return RoutedPageServer::Ok("text/plain", r.method + " " + r.body);
  });
  Open();
  BodyWatch watch(view_->page()->networkAccessManager());
  for (const char* code : {"307", "308"}) {
    for (int run = 0; run < 20; ++run) {
      SCOPED_TRACE(std::string("a script's POST answered ") + code + ", run " + std::to_string(run));
      const QString path = QString("/script%1?n=%2").arg(code).arg(run);
      Js(view_, QString("vdxPost('%1')").arg(path).toUtf8().constData());
      ASSERT_TRUE(WaitUntil([&] { return Js(view_, "vdxAnswers.length").toInt() > 0; }, 30000));
      EXPECT_EQ(("200 POST vdxBody=" + path).toStdString(), Js(view_, "vdxAnswers.pop()").toString().toStdString());
    }
    for (int run = 0; run < 20; ++run) {
      SCOPED_TRACE(std::string("a form's POST answered ") + code + ", run " + std::to_string(run));
      const QString search = QString("?n=%1").arg(run);
      Js(view_, QString("vdxSubmit('post', '/form%1%2', 'vdxFrame')").arg(code, search).toUtf8().constData());
      ASSERT_TRUE(WaitUntil(
          [&] {
            QWebFrame* frame = Frame();
            return frame != nullptr && frame->evaluateJavaScript("location.search").toString() == search &&
                   frame->evaluateJavaScript("typeof vdxEcho").toString() == "string";
          },
          30000));
      EXPECT_EQ("POST vdxField=form", Frame()->evaluateJavaScript("vdxEcho").toString().toStdString());
    }
  }
  // Each POST and its resend had a body; the pages they reached went with the
  // window's next page, and the bodies with them.
  EXPECT_EQ(160, watch.bodies());
  dialog_->setFileUrl("about:blank");
  EXPECT_TRUE(WaitUntil([&] { return Frame() == nullptr; }, 30000));
  WaitUntil([] { return false; }, 100);
  EXPECT_EQ(0, watch.freed_early());
}

// What a page reached by a form of the viewer page reads as document.referrer:
// one of another origin the page's origin alone, whether a GET form took the
// page or a frame there or the GET after a POST answered 301, 302 or 303 did,
// whatever form the redirection's Location took and however many steps it
// made; one of the page's own origin the whole address. A POST to another
// origin, the form's own or one a 307 or 308 sent on, goes as the engine
// sends it. Each reaches its page once, with what the form sent.
TEST_F(OwnViewerTest, FormsLeaveAnotherOriginNoTokenInDocumentReferrer) {
  const QByteArray other = server_.Url("localhost", "/landing.html");
  const QByteArray own = server_.Url("127.0.0.1", "/landing.html");
  const QByteArray other_host = "localhost:" + QByteArray::number(server_.serverPort());
  server_.Route("/", LandingPage);
  for (const char* code : {"301 Moved Permanently", "302 Found", "303 See Other", "307 Temporary Redirect",
                           "308 Permanent Redirect"}) {
    server_.Route(QByteArray("/to-other") + QByteArray(code).left(3),
                  [code, other](const RoutedPageServer::Request&) { return RoutedPageServer::Redirect(code, other); });
  }
  // Answers `code` to `location`.
  auto redirect = [this](const QByteArray& path, const char* code, const QByteArray& location) {
    server_.Route(path, [code, location](const RoutedPageServer::Request&) {
      return RoutedPageServer::Redirect(code, location);
    });
  };
  redirect("/to-own303", "303 See Other", own);
  redirect("/to-no-path", "303 See Other", "http://" + other_host);
  redirect("/to-no-scheme", "302 Found", "//" + other_host);
  redirect("/to-query", "303 See Other", "http://" + other_host + "?x");
  // Two steps: to the page's own origin, then to another.
  redirect("/chain303", "303 See Other", "/hop302");
  redirect("/hop302", "302 Found", other);
  redirect("/chain302", "302 Found", own.left(own.indexOf("/landing")) + "/hop301");
  redirect("/hop301", "301 Moved Permanently", other);
  redirect("/chain3", "303 See Other", "/hop307");
  redirect("/hop307", "307 Temporary Redirect", "/hop302");
  enum class Reads { kOrigin, kWholeAddress, kAsSent };
  const struct {
    const char* name;
    const char* method;
    QByteArray action;
    const char* target;
    Reads reads;
    const char* sent;   // the method and body that reach the page
    const char* query;  // the query of its address
    const char* path = "/landing.html";
  } cases[] = {
      {"a GET form into a frame of another origin", "get", other, "vdxFrame", Reads::kOrigin, "GET ",
       "?vdxField=form"},
      {"a GET form taking the page to another origin", "get", other, "_self", Reads::kOrigin, "GET ",
       "?vdxField=form"},
      {"a GET form answered 302 to another origin", "get", "/to-other302", "vdxFrame", Reads::kOrigin, "GET ", ""},
      {"a POST answered 301 to another origin", "post", "/to-other301", "vdxFrame", Reads::kOrigin, "GET ", ""},
      {"a POST answered 302 to another origin", "post", "/to-other302", "vdxFrame", Reads::kOrigin, "GET ", ""},
      {"a POST answered 303 to another origin", "post", "/to-other303", "vdxFrame", Reads::kOrigin, "GET ", ""},
      {"a POST of the page answered 303 to another origin", "post", "/to-other303", "_self", Reads::kOrigin, "GET ",
       ""},
      {"a POST answered 303 to another origin without a path", "post", "/to-no-path", "vdxFrame", Reads::kOrigin,
       "GET ", "", "/"},
      {"a POST of the page answered 303 to another origin without a path", "post", "/to-no-path", "_self",
       Reads::kOrigin, "GET ", "", "/"},
      {"a POST answered 302 to another origin without a scheme or path", "post", "/to-no-scheme", "vdxFrame",
       Reads::kOrigin, "GET ", "", "/"},
      {"a POST answered 303 to another origin with a query and no path", "post", "/to-query", "vdxFrame",
       Reads::kOrigin, "GET ", "?x", "/"},
      {"a POST answered 303 to the page's own origin, then 302 to another", "post", "/chain303", "vdxFrame",
       Reads::kOrigin, "GET ", ""},
      {"a POST of the page answered 303 to its own origin, then 302 to another", "post", "/chain303", "_self",
       Reads::kOrigin, "GET ", ""},
      {"a POST answered 302 to the page's own origin, then 301 to another", "post", "/chain302", "vdxFrame",
       Reads::kOrigin, "GET ", ""},
      {"a POST of the page answered 302 to its own origin, then 301 to another", "post", "/chain302", "_self",
       Reads::kOrigin, "GET ", ""},
      {"a POST answered 303, 307 and 302, the last to another origin", "post", "/chain3", "vdxFrame",
       Reads::kOrigin, "GET ", ""},
      {"a GET form into a frame of the page's own origin", "get", own, "vdxFrame", Reads::kWholeAddress, "GET ",
       "?vdxField=form"},
      {"a POST answered 303 to the page's own origin", "post", "/to-own303", "vdxFrame", Reads::kWholeAddress,
       "GET ", ""},
      {"a POST to another origin", "post", other, "vdxFrame", Reads::kAsSent, "POST vdxField=form", ""},
      {"a POST answered 307 to another origin", "post", "/to-other307", "vdxFrame", Reads::kAsSent,
       "POST vdxField=form", ""},
      {"a POST answered 308 to another origin", "post", "/to-other308", "vdxFrame", Reads::kAsSent,
       "POST vdxField=form", ""},
  };
  const QString origin = QString("http://127.0.0.1:%1/").arg(server_.serverPort());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    const size_t from = server_.requests().size();
    Js(view_, QString("vdxSubmit('%1', '%2', '%3')").arg(c.method, c.action, c.target).toUtf8().constData());
    const bool self = std::string(c.target) == "_self";
    auto reached = [&]() -> QWebFrame* {
      QWebFrame* frame = self ? view_->page()->mainFrame() : Frame();
      if (frame == nullptr || frame->evaluateJavaScript("location.pathname").toString() != c.path ||
          frame->evaluateJavaScript("typeof vdxReferrer").toString() != "string") {
        return nullptr;
      }
      return frame;
    };
    ASSERT_TRUE(WaitUntil([&] { return reached() != nullptr; }, 30000));
    const std::string referrer = reached()->evaluateJavaScript("vdxReferrer").toString().toStdString();
    if (c.reads == Reads::kOrigin) {
      EXPECT_EQ(origin.toStdString(), referrer);
    } else if (c.reads == Reads::kWholeAddress) {
      EXPECT_EQ(PageUrl().toStdString(), referrer);
    }
    EXPECT_EQ(c.sent, reached()->evaluateJavaScript("vdxEcho").toString().toStdString());
    EXPECT_EQ(c.query, reached()->evaluateJavaScript("location.search").toString().toStdString());
    EXPECT_EQ(1u, RequestsFor(c.path, from).size());
  }
}

// A redirection to another origin that names the default port (":80"): the
// engine goes to the address without it, and the page there reads the
// viewer page's origin alone. The page there is served on port 80 of a
// loopback address of its own (the test needs the right to bind it).
TEST_F(OwnViewerTest, ARedirectionNamingTheDefaultPortLeavesNoTokenInDocumentReferrer) {
  RoutedPageServer port80;
  port80.close();
  QByteArray host;
  for (int n = 2; n < 250 && host.isEmpty(); ++n) {
    const QByteArray address = "127.0.80." + QByteArray::number(n);
    if (port80.listen(QHostAddress(QString::fromLatin1(address)), 80)) host = address;
  }
  if (host.isEmpty()) GTEST_SKIP() << "port 80 of a loopback address cannot be bound here";
  port80.Route("/landing.html", LandingPage);
  for (const char* target : {"vdxFrame", "_self"}) {
    SCOPED_TRACE(target);
    server_.Route("/to-port80", [host](const RoutedPageServer::Request&) {
      return RoutedPageServer::Redirect("303 See Other", "http://" + host + ":80/landing.html");
    });
    Open();
    const size_t from = port80.requests().size();
    Js(view_, QString("vdxSubmit('post', '/to-port80', '%1')").arg(target).toUtf8().constData());
    QWebFrame* frame = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
          frame = std::string(target) == "_self" ? view_->page()->mainFrame() : Frame();
          return frame != nullptr && frame->evaluateJavaScript("location.hostname").toString() == host &&
                 frame->evaluateJavaScript("typeof vdxReferrer").toString() == "string";
        },
        30000));
    EXPECT_EQ(QString("http://127.0.0.1:%1/").arg(server_.serverPort()).toStdString(),
              frame->evaluateJavaScript("vdxReferrer").toString().toStdString());
    EXPECT_EQ("GET ", frame->evaluateJavaScript("vdxEcho").toString().toStdString());
    EXPECT_EQ(1u, port80.requests().size() - from);
  }
}

// A script's POST answered 303 that the engine does not follow (another
// origin's answer without the header that would let the page read it, or one
// the page's policy keeps it from reaching) leaves nothing behind: a form that
// then posts to that 303's target, at once or later, into a frame or the
// page, sends its POST with its body.
TEST_F(OwnViewerTest, AFormPostsItsBodyWhereAScriptsRedirectionWasNotFollowed) {
  const QByteArray landing = server_.Url("localhost", "/landing.html");
  server_.Route("/stale303", [landing](const RoutedPageServer::Request&) {
    return RoutedPageServer::Redirect("303 See Other", landing);
  });
  // The viewer page, its scripts kept to their own origin.
  QByteArray kept_page(kOwnViewerPage);
  kept_page.replace("<body>", "<head><meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'self'\">"
                              "</head><body>");
  server_.Route("/viewKept", [kept_page](const RoutedPageServer::Request&) {
    return RoutedPageServer::Ok("text/html", kept_page);
  });
  const struct {
    const char* name;
    QByteArray page;
    QByteArray post;  // what the script posts to
  } ways[] = {
      {"another origin's 303 the page may not read", PageUrl(), server_.Url("localhost", "/stale303")},
      {"a 303 the page's policy keeps its scripts from", server_.Url("127.0.0.1", "/viewKept?viewToken=vtsecret"),
       "/stale303"},
  };
  for (const auto& w : ways) {
    for (const char* target : {"vdxFrame", "_self"}) {
      for (bool at_once : {true, false}) {
        SCOPED_TRACE(std::string(w.name) + ", into " + target + (at_once ? ", at once" : ", later"));
        Open(w.page);
        const size_t from = server_.requests().size();
        const QString submit = QString("vdxSubmit('post', '%1', '%2')").arg(landing, target);
        Js(view_, QString("var vdxEnded = false;"
                          "var request = new XMLHttpRequest(); request.open('POST', '%1');"
                          "request.onloadend = function() { vdxEnded = true; %2 };"
                          "request.send('vdxBody=script');")
                      .arg(w.post, at_once ? submit : QString())
                      .toUtf8()
                      .constData());
        if (!at_once) {
          ASSERT_TRUE(WaitUntil([&] { return Js(view_, "vdxEnded").toBool(); }, 30000));
          ASSERT_EQ(1u, RequestsFor("/stale303", from).size());
          Js(view_, submit.toUtf8().constData());
        }
        QWebFrame* frame = nullptr;
        ASSERT_TRUE(WaitUntil(
            [&] {
              frame = std::string(target) == "_self" ? view_->page()->mainFrame() : Frame();
              return frame != nullptr && frame->evaluateJavaScript("location.hostname").toString() == "localhost" &&
                     frame->evaluateJavaScript("typeof vdxEcho").toString() == "string";
            },
            30000));
        EXPECT_EQ("POST vdxField=form", frame->evaluateJavaScript("vdxEcho").toString().toStdString());
        const std::vector<RoutedPageServer::Request> reached = RequestsFor("/landing.html", from);
        ASSERT_EQ(1u, reached.size());
        EXPECT_EQ("POST", reached[0].method);
        EXPECT_EQ(1u, RequestsFor("/stale303", from).size());
      }
    }
  }
}

// A page the viewer page left for another origin, by a GET form or the GET
// after a POST answered 303, is one step of the page's history: back returns
// to the viewer page, whole, and forward to that page, which again reads only
// the origin.
TEST_F(OwnViewerTest, BackAndForwardPassPagesReachedByForms) {
  server_.Route("/to-other303", [this](const RoutedPageServer::Request&) {
    return RoutedPageServer::Redirect("303 See Other", server_.Url("localhost", "/landing.html"));
  });
  const QString origin = QString("http://127.0.0.1:%1/").arg(server_.serverPort());
  const struct {
    const char* name;
    QByteArray submit;
  } cases[] = {
      {"a GET form", "vdxSubmit('get', '" + server_.Url("localhost", "/landing.html") + "', '_self')"},
      {"a POST answered 303", "vdxSubmit('post', '/to-other303', '_self')"},
  };
  auto on_landing = [&] {
    return Js(view_, "location.hostname").toString() == "localhost" &&
           Js(view_, "typeof vdxReferrer").toString() == "string";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    Js(view_, c.submit.constData());
    ASSERT_TRUE(WaitUntil(on_landing, 30000));
    EXPECT_EQ(origin.toStdString(), Js(view_, "vdxReferrer").toString().toStdString());
    Js(view_, "history.back()");
    ASSERT_TRUE(WaitUntil(
        [&] {
          return Js(view_, "location.href").toString().toUtf8() == PageUrl() &&
                 Js(view_, "typeof vdxSubmit").toString() == "function";
        },
        30000));
    Js(view_, "history.forward()");
    ASSERT_TRUE(WaitUntil(on_landing, 30000));
    EXPECT_EQ(origin.toStdString(), Js(view_, "vdxReferrer").toString().toStdString());
  }
}

// The answers the stand-ins of `services` cut, once `count` of them are
// recorded (30 s at most).
QJsonArray CutAnswers(DocServicesProcess& services, int count) {
  QJsonArray cut;
  WaitUntil(
      [&] {
        cut = QJsonDocument::fromJson(QByteArray::fromStdString(services.Command("stats")))
                  .object()
                  .value("cut_answers")
                  .toArray();
        return cut.size() >= count;
      },
      30000);
  return cut;
}

// A viewer page whose picture and two script reads ask for audio or video
// without end (video/webm, and a 206 to a range request; the reads set the
// headers the media player sends): none of them is the player, so each is cut
// near the window's bound (the connection closed long before the stand-in's
// cut, 64 MiB beyond what the kernels may hold of it) with an error the page
// sees, and the page's load finishes.
TEST_F(ViewerTest, MediaAnswersForOtherReadersThanThePlayerAreCut) {
  Mode("media");
  ResetPeakMemory();
  dialog_->setFileUrl(urls_[0]);
  ASSERT_TRUE(WaitUntil([&] { return view_->isLoadFinished(); }, 60000));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Js(view_,
                  "typeof vdxMediaPicture == 'string' && vdxMediaPicture != 'loading' &&"
                  "Object.keys(vdxMediaReads).length == 2")
            .toBool();
      },
      60000));
  EXPECT_EQ("failed", Js(view_, "vdxMediaPicture").toString().toStdString());
  for (const char* name : {"endless.webm", "endless.part"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ("error", Js(view_, (std::string("vdxMediaReads['") + name + "'].end").c_str()).toString().toStdString());
  }
  const QJsonArray cut = CutAnswers(services_, 3);
  ASSERT_EQ(3, cut.size());
  for (const QJsonValue& value : cut) {
    const QJsonObject answer = value.toObject();
    const std::string endpoint = answer.value("endpoint").toString().toStdString();
    SCOPED_TRACE(endpoint);
    std::printf("%s cut after %.0f bytes sent\n", endpoint.c_str(), answer.value("sent").toDouble());
    EXPECT_EQ(0u, endpoint.rfind("asset endless.", 0));
    EXPECT_TRUE(answer.value("client_closed").toBool());
    EXPECT_GT(answer.value("sent").toDouble(), BoundedNetworkAccessManager::kMaxReplyBytes);
    EXPECT_LT(answer.value("sent").toDouble() - answer.value("kernel_buffers").toDouble(), 48.0 * (1 << 20));
  }
  const std::vector<std::string> lines = Lines();
  for (const char* line : {"page reply too large: /viewDoc/asset/endless.webm",
                           "page reply too large: /viewDoc/asset/endless.part"}) {
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), line)) << line;
  }
  std::printf("peak memory %s\n", PeakMemory().c_str());
}

// A synchronous request of the page for a packed body that unpacks past the
// bound (1 MB of gzip that unpacks to 1 GiB) fails as a network error, without
// unpacking the rest; a failed answer still reaches the page with its status
// and body.
TEST_F(ViewerTest, SynchronousPackedBodyPastTheBoundIsANetworkError) {
  Mode("media");
  dialog_->setFileUrl(urls_[0]);
  ASSERT_TRUE(WaitUntil([&] { return view_->isLoadFinished(); }, 60000));
  ASSERT_TRUE(WaitUntil([&] { return Js(view_, "typeof vdxSyncRead").toString() == "function"; }, 30000));
  ResetPeakMemory();
  EXPECT_EQ("NetworkError", Js(view_, "vdxSyncRead('bomb')").toString().toStdString());
  std::printf("peak memory %s\n", PeakMemory().c_str());
  const std::vector<std::string> lines = Lines();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "page reply too large: /viewDoc/asset/bomb"));
  EXPECT_EQ("status 404, 13 bytes", Js(view_, "vdxSyncRead('none')").toString().toStdString());
}

// The page's reads of packed answers from the stand-in, synchronous and
// asynchronous, at every packing and framing it offers: a whole one reaches
// the page whole (a gzip member without its trailer too), one whose packed
// stream the transport ended at half is an error (a network error to a
// synchronous read), never a success with part of the body.
TEST_F(ViewerTest, PackedAnswersCutShortAreErrorsAndWholeOnesArrive) {
  Mode("packed");
  dialog_->setFileUrl(urls_[0]);
  ASSERT_TRUE(WaitUntil([&] { return view_->isLoadFinished(); }, 60000));
  ASSERT_TRUE(WaitUntil([&] { return Js(view_, "typeof vdxAsyncRead").toString() == "function"; }, 30000));
  for (const char* packing : {"gzip", "zlib", "deflate"}) {
    for (const char* framing : {"length", "chunked", "close"}) {
      for (const char* kind : {"whole", "notrailer", "cut"}) {
        const std::string name = std::string("packed-") + packing + "-" + framing + "-" + kind;
        SCOPED_TRACE(name);
        const bool taken = std::string(kind) != "cut";
        EXPECT_EQ(taken ? "status 200, 300020 bytes" : "NetworkError",
                  Js(view_, ("vdxSyncRead('" + name + "')").c_str()).toString().toStdString());
        Js(view_, ("vdxAsyncRead('" + name + "')").c_str());
        const std::string read = "vdxReads['" + name + "']";
        ASSERT_TRUE(WaitUntil([&] { return Js(view_, ("typeof " + read).c_str()).toString() == "string"; }, 30000));
        EXPECT_EQ(taken ? "load, status 200, 300020 bytes" : "error, status 0",
                  Js(view_, read.c_str()).toString().toStdString());
      }
    }
  }
}

// A page server for the player: a page and a file, with range requests
// answered (206 and Content-Range), each answer on a connection of its own.
// UI thread (the test's).
class RangeServer : public QTcpServer {
 public:
  RangeServer(const QByteArray& page, const QByteArray& file) : page_(page), file_(file) {
    listen(QHostAddress::LocalHost);
  }
  QByteArray Url(const char* path) const { return "http://127.0.0.1:" + QByteArray::number(serverPort()) + path; }
  // The most body bytes one answer for the file has handed to the kernel.
  qint64 most_file_bytes_written() const { return most_file_bytes_written_; }

 protected:
  void incomingConnection(qintptr fd) override {
    QTcpSocket* socket = new QTcpSocket(this);
    socket->setSocketDescriptor(fd);
    auto head = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
      if (head->contains("\r\n\r\n")) return;  // answered
      *head += socket->readAll();
      if (head->contains("\r\n\r\n")) Answer(socket, *head);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }

 private:
  void Answer(QTcpSocket* socket, const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> request = lines.value(0).split(' ');
    const QByteArray path = request.value(1);
    if (path != "/movie.mp4") {
      const QByteArray body = path == "/page" ? page_ : "not here";
      socket->write("HTTP/1.1 " + QByteArray(path == "/page" ? "200 OK" : "404 Not Found") +
                    "\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
      socket->disconnectFromHost();
      return;
    }
    qint64 first = 0;
    qint64 last = file_.size() - 1;
    bool ranged = false;
    for (const QByteArray& line : lines) {
      const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
      if (!line.toLower().startsWith("range:") || !value.startsWith("bytes=")) continue;
      const QList<QByteArray> ends = value.mid(6).split('-');
      first = ends.value(0).toLongLong();
      if (!ends.value(1).isEmpty()) last = qMin(last, ends.value(1).toLongLong());
      ranged = true;
    }
    QByteArray answer = ranged ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(first) +
                                     "-" + QByteArray::number(last) + "/" + QByteArray::number(file_.size()) + "\r\n"
                               : QByteArray("HTTP/1.1 200 OK\r\n");
    const QByteArray body = file_.mid(static_cast<int>(first), static_cast<int>(last - first + 1));
    answer += "Content-Type: video/mp4\r\nAccept-Ranges: bytes\r\nConnection: close\r\nContent-Length: " +
              QByteArray::number(body.size()) + "\r\n\r\n";
    auto written = std::make_shared<qint64>(-answer.size());
    connect(socket, &QTcpSocket::bytesWritten, socket, [this, written](qint64 bytes) {
      *written += bytes;
      most_file_bytes_written_ = qMax(most_file_bytes_written_, *written);
    });
    socket->write(answer + body);
    socket->disconnectFromHost();
  }

  const QByteArray page_;
  const QByteArray file_;
  qint64 most_file_bytes_written_ = 0;
};

// The page's media player streams past the bound: a video of 41 MiB (H.264 in
// MP4, made by ffmpeg; ranges answered) plays to its end with no media error,
// its length of 4 s read from its head, the whole file taken in one answer
// past the bound and every reply for it ended without an error. How far it
// played is no measure: a player short of CPU ends at the last frame it
// showed.
TEST_F(DialogTest, PlayerStreamsAVideoPastTheBound) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString movie = dir.filePath("movie.mp4");
  QProcess ffmpeg;
  ffmpeg.setProcessChannelMode(QProcess::ForwardedChannels);
  // Noise at a fine quantiser: 4 s of video take about 41 MiB.
  ffmpeg.start("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                          "testsrc2=size=640x360:rate=25,noise=alls=100:allf=t", "-t", "4", "-c:v", "libx264",
                          "-profile:v", "baseline", "-preset", "ultrafast", "-qp", "8", "-pix_fmt", "yuv420p",
                          "-movflags", "+faststart", movie});
  ASSERT_TRUE(ffmpeg.waitForFinished(120000));
  ASSERT_EQ(0, ffmpeg.exitCode());
  QFile file(movie);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  ASSERT_GT(bytes.size(), BoundedNetworkAccessManager::kMaxReplyBytes + (4 << 20));
  RangeServer server(
      "<!DOCTYPE html><html><body><video id='movie' src='/movie.mp4' autoplay muted></video><script>"
      "var vdxMovie = {playing: false, ended: false, error: 0, duration: -1};"
      "var movie = document.getElementById('movie');"
      "movie.addEventListener('loadedmetadata', function () { vdxMovie.duration = movie.duration; });"
      "movie.addEventListener('playing', function () { vdxMovie.playing = true; });"
      "movie.addEventListener('ended', function () { vdxMovie.ended = true; });"
      "movie.addEventListener('error', function () { vdxMovie.error = movie.error ? movie.error.code : -1; });"
      "</script></body></html>",
      bytes);
  ASSERT_TRUE(server.isListening());
  dialog_->setFileUrl(server.Url("/page"));
  // How each reply for the video ended (heard while `listener` lives).
  std::vector<QNetworkReply::NetworkError> movie_replies;
  QObject listener;
  QObject::connect(view_->page()->networkAccessManager(), &QNetworkAccessManager::finished, &listener,
                   [&](QNetworkReply* reply) {
                     if (reply->url().path() == "/movie.mp4") movie_replies.push_back(reply->error());
                   });
  // Within the case's time limit, so that a player that stops reports where.
  ASSERT_TRUE(WaitUntil(
      [&] { return Js(view_, "typeof vdxMovie == 'object' && (vdxMovie.ended || vdxMovie.error != 0)").toBool(); },
      90000))
      << Js(view_,
            "typeof vdxMovie != 'object' ? 'no page' : JSON.stringify(vdxMovie) + ', readyState ' + movie.readyState"
            " + ', networkState ' + movie.networkState + ', paused ' + movie.paused + ', at ' + movie.currentTime")
             .toString()
             .toStdString()
      << "; " << server.most_file_bytes_written() << " of " << bytes.size() << " bytes written, "
      << movie_replies.size() << " replies ended";
  EXPECT_EQ(0, Js(view_, "vdxMovie.error").toInt());
  EXPECT_TRUE(Js(view_, "vdxMovie.playing").toBool());
  EXPECT_TRUE(Js(view_, "vdxMovie.ended").toBool());
  EXPECT_NEAR(4.0, Js(view_, "vdxMovie.duration").toDouble(), 0.1);
  EXPECT_TRUE(WaitUntil([&] { return server.most_file_bytes_written() == bytes.size(); }, 30000))
      << server.most_file_bytes_written() << " of " << bytes.size();
  EXPECT_FALSE(movie_replies.empty());
  for (QNetworkReply::NetworkError error : movie_replies) EXPECT_EQ(QNetworkReply::NoError, error);
  const std::vector<std::string> lines = Lines();
  for (const std::string& l : lines) EXPECT_EQ(std::string::npos, l.find("too large")) << l;
}

// A viewer page that never ends, plain or gzip-compressed (a thousand to one):
// the view's network access cuts it at its bound in unpacked bytes and closes
// the connection long before the stand-in's cut (64 MiB sent beyond what the
// kernels may hold of the connection, which is sent however early the window
// stops reading), the load ends as finished with a blank page (not one naming
// the link and its token), the window keeps answering, and the next document
// loads as usual. A link past the window's bound is not loaded.
class EndlessPageTest : public ViewerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EndlessPageTest, IsCutAndTheWindowStaysUsable) {
  Mode(GetParam());
  // The window answers a timer of 10 ms throughout.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  dialog_->setFileUrl(urls_[0]);
  ASSERT_TRUE(WaitUntil([&] { return view_->isLoadFinished(); }, 60000));
  QJsonArray cut;
  ASSERT_TRUE(WaitUntil(
      [&] {
        cut = QJsonDocument::fromJson(QByteArray::fromStdString(services_.Command("stats")))
                  .object()
                  .value("cut_answers")
                  .toArray();
        return !cut.isEmpty();
      },
      30000));
  QJsonObject answer = cut.at(0).toObject();
  std::printf("%s viewer page cut after %.0f bytes sent (%.0f unpacked); peak memory %s\n", GetParam(),
              answer.value("sent").toDouble(), answer.value("unpacked").toDouble(), PeakMemory().c_str());
  EXPECT_EQ("viewer", answer.value("endpoint").toString());
  EXPECT_TRUE(answer.value("client_closed").toBool());
  EXPECT_LT(answer.value("sent").toDouble() - answer.value("kernel_buffers").toDouble(), 48.0 * (1 << 20));
  const std::vector<std::string> lines = Lines();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "page reply too large: /viewDoc"));
  for (const std::string& l : lines) EXPECT_EQ(std::string::npos, l.find("viewToken")) << l;
  // The failed page shows nothing of its link.
  const QString shown = view_->page()->mainFrame()->toHtml();
  EXPECT_FALSE(shown.contains(QString::fromLatin1(ViewToken(urls_[0])))) << shown.left(400).toStdString();
  EXPECT_FALSE(shown.contains("viewDoc")) << shown.left(400).toStdString();
  const int before = ticks;
  EXPECT_TRUE(WaitUntil([&] { return ticks > before; }, 30000));

  Mode("ok");
  view_->resetloadFinished();
  dialog_->setFileUrl(urls_[1]);
  ASSERT_TRUE(WaitUntil([&] { return view_->isLoadFinished(); }, 60000));
  ASSERT_TRUE(WaitUntil([&] { return Js(view_, "typeof vdxPage").toString() == "number"; }, 30000));

  // Too long a link: refused, the page stays.
  Clear();
  dialog_->setFileUrl(PaddedLink(urls_[2], NoStreamProjectionDialog::kMaxLocalUrlBytes));
  EXPECT_EQ(std::vector<std::string>({"setFileUrl", "viewer link too long"}), Lines(false));
  EXPECT_EQ("number", Js(view_, "typeof vdxPage").toString().toStdString());
}

INSTANTIATE_TEST_SUITE_P(Viewer, EndlessPageTest, ::testing::Values("endless", "endlessgzip"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "endless" ? "Plain" : "Gzip";
                         });

// The window with a memory figure of the test's own in place of the client's.
class PageMemoryTest : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dialog_.reset(
        new NoStreamProjectionDialog(nullptr, [this] { return now_.load(); }, [this] { return memory_.load(); }));
    view_ = dialog_->viewForTesting();
    WaitUntil([] { return false; }, 50);
    view_->resetloadFinished();
    Clear();
  }
  static int Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  // The stand-in's growing page runs: its heap has grown by `blocks` more.
  bool Grows(int blocks) {
    if (!WaitUntil([&] { return Js(view_, "typeof vdxHeap").toString() == "object"; }, 30000)) return false;
    const int now = Js(view_, "vdxHeap.length").toInt();
    return WaitUntil([&] { return Js(view_, "vdxHeap.length").toInt() >= now + blocks; }, 30000);
  }

  std::atomic<int64_t> memory_{200 << 20};
};

// A page whose growth takes the client's memory past the bound is replaced as
// a failed load is: the blank page (its scripts end with it), the log line
// with the page's path and never its token, the load finished, so the window
// stays usable. Once, however long the memory stays high; a closed window
// watches nothing, and the next document is watched anew.
TEST_F(PageMemoryTest, APageTakingTheMemoryPastTheBoundIsReplacedAsAFailedLoad) {
  const int64_t bound = NoStreamProjectionDialog::kMaxClientMemoryBytes;
  const std::string line = "page memory too large: /viewDoc";
  // No page yet: nothing is watched.
  memory_ = bound + 1;
  WaitUntil([] { return false; }, 3 * NoStreamProjectionDialog::kMemoryWatchMs);
  EXPECT_EQ(0, Count(Lines(), line));

  memory_ = bound;
  Mode("allocate");
  dialog_->setFileUrl(urls_[0]);
  // At the bound the page goes on.
  ASSERT_TRUE(Grows(10));
  EXPECT_EQ(0, Count(Lines(), line));

  view_->resetloadFinished();
  memory_ = bound + 1;
  ASSERT_TRUE(WaitUntil([&] { return Count(Lines(), line) == 1; }, 30000));
  ASSERT_TRUE(WaitUntil([&] { return Js(view_, "typeof vdxHeap").toString() == "undefined"; }, 30000));
  EXPECT_EQ("about:blank", view_->page()->mainFrame()->url().toString().toStdString());
  const QString shown = view_->page()->mainFrame()->toHtml();
  EXPECT_FALSE(shown.contains("viewDoc")) << shown.toStdString();
  // As a failed load, it counts as finished: the overlay goes and page commands go out.
  EXPECT_TRUE(WaitUntil([&] { return view_->isLoadFinished(); }, 30000));
  for (const std::string& l : Lines()) EXPECT_EQ(std::string::npos, l.find("viewToken")) << l;
  // The memory stays high: nothing more happens.
  WaitUntil([] { return false; }, 5 * NoStreamProjectionDialog::kMemoryWatchMs);
  EXPECT_EQ(1, Count(Lines(), line));

  // Closed, the window watches nothing; the next page is watched again.
  dialog_->close();
  WaitUntil([] { return false; }, 3 * NoStreamProjectionDialog::kMemoryWatchMs);
  EXPECT_EQ(1, Count(Lines(), line));
  memory_ = bound;
  dialog_->setFileUrl(urls_[1]);
  ASSERT_TRUE(Grows(10));
  memory_ = bound + 1;
  ASSERT_TRUE(WaitUntil([&] { return Count(Lines(), line) == 2; }, 30000));
  ASSERT_TRUE(WaitUntil([&] { return Js(view_, "typeof vdxHeap").toString() == "undefined"; }, 30000));

  // A page that stays below goes on.
  memory_ = bound;
  Mode("ok");
  dialog_->setFileUrl(urls_[2]);
  ASSERT_TRUE(WaitUntil([&] { return Js(view_, "typeof vdxPage").toString() == "number"; }, 30000));
  WaitUntil([] { return false; }, 3 * NoStreamProjectionDialog::kMemoryWatchMs);
  EXPECT_EQ("number", Js(view_, "typeof vdxPage").toString().toStdString());
  EXPECT_EQ(2, Count(Lines(), line));
}

}  // namespace
