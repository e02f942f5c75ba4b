// The main window's projection flow through the real session against the
// simulated box on loopback addresses of its own (127.x.y.z), offscreen, with
// a recording stand-in for the desktop video path and the document-service
// stand-ins for document mode.
#include "app/brightcast_qt_win/brightcast_qt_win.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QCompleter>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QUrlQuery>
#include <QWebFrame>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_images/app_images.h"
#include "app/brightcast_qt_win/click_qlabel.h"
#include "app/media_warm_up/media_warm_up.h"
#include "app/no_stream_projection_dialog/no_stream_projection_dialog.h"
#include "app/no_stream_projection_dialog/web_view.h"
#include "app/value/app_value.h"
#include "common/logging/message_logger.h"
#include "common/text/string.h"
#include "common/tools/byte_array.h"
#include "kzpc/kzpc_utils/verf_code.h"
#include "testing/doc_services/doc_services_process.h"
#include "testing/loopback/loopback_net.h"
#include "testing/sim_box/sim_box_process.h"
#include "testing/slow_sync/slow_sync.h"

namespace {

const char kLocalIp[] = "127.9.9.9";

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "app_brightcast_qt_win_flow_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    InitAppImagesResources();
    InitAppValueResources();
    translator_ = new QTranslator;
    EXPECT_TRUE(translator_->load(":/value/en_US"));
    QCoreApplication::installTranslator(translator_);
  }
  void TearDown() override {
    delete translator_;
    delete app_;
  }

 private:
  QApplication* app_ = nullptr;
  QTranslator* translator_ = nullptr;
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Counts the capture's starts and the stops of a running capture.
class NullCapture : public DesktopCapture {
 public:
  NullCapture(std::shared_ptr<std::atomic<int>> starts, std::shared_ptr<std::atomic<int>> stops)
      : starts_(std::move(starts)), stops_(std::move(stops)) {}
  int startDesktopCapture(const std::string*, int, int, int, const char*) override {
    if (!running_) ++*starts_;
    running_ = true;
    return 0;
  }
  int stopDesktopCapture() override {
    if (running_) ++*stops_;
    running_ = false;
    return 0;
  }

 private:
  std::shared_ptr<std::atomic<int>> starts_;
  std::shared_ptr<std::atomic<int>> stops_;
  bool running_ = false;  // session thread only
};

std::string Recv(int type) { return "\"type\": " + std::to_string(type); }
const char kRecvEvent[] = "\"event\": \"recv\"";

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    qputenv("BEAMORA_SHARED_DIR", dir_.path().toUtf8());
    // A loopback net of this case's own, so parallel tests never share a box address.
    ASSERT_TRUE(net_.ok());
    prefix_ = net_.prefix();
    options_.history_file = dir_.filePath("qz_linkcode_history.log");
    options_.session.tick_ms = 100;
    options_.session.stop_pause_ms = 20;
    options_.session.local_ip = [] { return std::string(kLocalIp); };
    auto starts = capture_starts_;
    auto stops = capture_stops_;
    options_.session.capture_factory = [starts, stops] {
      return std::unique_ptr<DesktopCapture>(new NullCapture(starts, stops));
    };
  }

  std::string BoxIp() { return prefix_ + std::to_string(1 + 10 * counter_++); }
  std::unique_ptr<SimBoxProcess> StartBox(const std::string& ip, const std::vector<std::string>& args) {
    std::unique_ptr<SimBoxProcess> box(new SimBoxProcess(ip + ":11222", args));
    EXPECT_TRUE(box->WaitReady()) << box->Dump();
    return box;
  }
  static QString Code(const std::string& ip) {
    char code[6] = {0};
    EXPECT_EQ(0, kzpc_utils::get_verf_code_from_ip(ip.c_str(), code));
    return QString::fromLatin1(code);
  }
  void Open() { window_.reset(new BrightcastDialog(options_, nullptr)); }
  template <typename T>
  T* Find(const char* name) {
    T* w = window_->findChild<T*>(name);
    EXPECT_NE(nullptr, w) << name;
    return w;
  }
  QString Info() { return Find<QLabel>("lbInfo_")->text(); }
  QPushButton* DesktopButton() { return Find<QPushButton>("btnNormalProjection_"); }
  void Type(int row, const QString& text) {
    QLineEdit* edit = Find<QLineEdit>(row == 0 ? "leLinkCode_0" : "leLinkCode_1");
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  bool WaitIdle(int timeout_ms = 10000) {
    return QTest::qWaitFor([&] { return window_->uiState() == Pc_State_Idle; }, timeout_ms);
  }
  QByteArray History() {
    QFile f(options_.history_file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no history>");
  }
  // Waits until the history file holds `want` (its thread writes it).
  bool WaitHistory(const QByteArray& want, int timeout_ms = 10000) {
    return QTest::qWaitFor([&] { return History() == want; }, timeout_ms);
  }

  QTemporaryDir dir_;
  testing_loopback::LoopbackNet net_;
  std::string prefix_;
  int counter_ = 0;
  std::shared_ptr<std::atomic<int>> capture_starts_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> capture_stops_ = std::make_shared<std::atomic<int>>(0);
  BrightcastDialogOptions options_;
  std::unique_ptr<BrightcastDialog> window_;
};

TEST_F(FlowTest, DesktopStartShowsDisconnectAndABoxStopReturnsToIdle) {
  std::string ip = BoxIp();
  auto box = StartBox(ip, {});
  Open();
  window_->show();
  Type(0, Code(ip));
  QTest::mouseClick(DesktopButton(), Qt::LeftButton);

  EXPECT_EQ(Pc_State_Server_Accept_Projection, window_->uiState()) << box->Dump();
  EXPECT_EQ(QString("Disconnect"), DesktopButton()->text());
  EXPECT_TRUE(Find<QSlider>("slProjectionMode_")->isHidden());
  EXPECT_TRUE(Info().isEmpty());
  EXPECT_EQ(QStringList({Code(ip)}), window_->linkCodeHistory());
  // The accepted code reaches the disk now, not only once the window goes,
  // in a file private to the user.
  EXPECT_TRUE(WaitHistory(Code(ip).toLatin1())) << History().toStdString();
  EXPECT_EQ(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser,
            QFile(options_.history_file).permissions());
  EXPECT_TRUE(QTest::qWaitFor([&] { return capture_starts_->load() == 1; }, 5000));

  EXPECT_TRUE(box->Command("stop"));
  ASSERT_TRUE(WaitIdle()) << box->Dump();
  EXPECT_EQ(QString("Desktop Projection"), DesktopButton()->text());
  EXPECT_FALSE(Find<QSlider>("slProjectionMode_")->isHidden());
  EXPECT_FALSE(Find<QWidget>("gbLinkCode_0")->isHidden());
}

TEST_F(FlowTest, DisconnectStopsTheProjectionAtTheBox) {
  std::string ip = BoxIp();
  auto box = StartBox(ip, {});
  Open();
  Type(0, Code(ip));
  QTest::mouseClick(DesktopButton(), Qt::LeftButton);
  ASSERT_EQ(Pc_State_Server_Accept_Projection, window_->uiState()) << box->Dump();

  QTest::mouseClick(DesktopButton(), Qt::LeftButton);
  EXPECT_EQ(Pc_State_Idle, window_->uiState());
  EXPECT_TRUE(box->WaitFor({kRecvEvent, Recv(2324)})) << box->Dump();
  EXPECT_EQ(QString("Desktop Projection"), DesktopButton()->text());

  // The history is written when the window goes.
  window_.reset();
  QFile f(options_.history_file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(Code(ip).toLatin1(), f.readAll());
}

// The session's native log lines while a case collects them.
std::mutex g_native_log_mutex;
std::vector<std::string> g_native_log;

void CollectNativeLine(VKX::VkLoggingMessageType, const VKX::MessageLogContext&, const VKX::String& text) {
  VKX::ByteArray b = text.toUtf8();
  std::lock_guard<std::mutex> lock(g_native_log_mutex);
  g_native_log.emplace_back(b.constData(), static_cast<size_t>(b.size()));
}

// Collects from construction (after the session has pointed the log at its
// file, which replaces the handler) until destruction.
class NativeLogCollector {
 public:
  NativeLogCollector() {
    std::lock_guard<std::mutex> lock(g_native_log_mutex);
    g_native_log.clear();
    previous_ = VKX::installMessageHandler(&CollectNativeLine);
  }
  ~NativeLogCollector() { VKX::installMessageHandler(previous_); }

 private:
  VKX::VkLogMessageHandler previous_;
};

int NativeLogCount(const std::string& fragment) {
  std::lock_guard<std::mutex> lock(g_native_log_mutex);
  int n = 0;
  for (const std::string& line : g_native_log) n += line.find(fragment) != std::string::npos ? 1 : 0;
  return n;
}

// Two boxes project and box 1 stops: the session passes the stop on to box 2
// after a pause (2 s here). A Disconnect during that pause returns before the
// pause is over and leaves the window idle; box 2 still gets its one stop
// request, and a start right away projects to both boxes: no stop of the
// projection before comes to end it.
TEST_F(FlowTest, DisconnectDuringABoxStopPauseReturnsAtOnce) {
  options_.session.stop_pause_ms = 2000;
  // The new start connects once the pause is over: room for that.
  options_.answer_wait_ms = 30000;
  const std::string ip1 = BoxIp(), ip2 = BoxIp();
  auto box1 = StartBox(ip1, {});
  auto box2 = StartBox(ip2, {});
  Open();
  NativeLogCollector log;
  QTest::mouseClick(Find<ClickQLabel>("lbAddProjection_"), Qt::LeftButton);
  ASSERT_EQ(2, window_->linkNum());
  Type(0, Code(ip1));
  Type(1, Code(ip2));
  QTest::mouseClick(DesktopButton(), Qt::LeftButton);
  ASSERT_EQ(Pc_State_Server_Accept_Projection, window_->uiState()) << box1->Dump() << box2->Dump();
  // A tick has run since the accept: the stop is passed on.
  ASSERT_TRUE(box2->WaitFor({kRecvEvent, Recv(2325)})) << box2->Dump();

  ASSERT_TRUE(box1->Command("stop"));
  ASSERT_TRUE(QTest::qWaitFor(
      [] { return NativeLogCount("send sendStopProjectionRequest when onStopProjection index: 1") == 1; }, 10000));
  QElapsedTimer disconnect;
  disconnect.start();
  QTest::mouseClick(DesktopButton(), Qt::LeftButton);
  std::printf("Disconnect during the pause took %lld ms\n", static_cast<long long>(disconnect.elapsed()));
  // It returned before the pause was over: box 2's stop request is still to go.
  EXPECT_EQ(0, NativeLogCount("send stop projection request to ds server " + ip2));
  EXPECT_EQ(Pc_State_Idle, window_->uiState());
  EXPECT_EQ(QString("Desktop Projection"), DesktopButton()->text());

  QTest::mouseClick(DesktopButton(), Qt::LeftButton);
  EXPECT_EQ(Pc_State_Server_Accept_Projection, window_->uiState()) << box1->Dump() << box2->Dump();
  EXPECT_TRUE(box2->WaitFor({kRecvEvent, Recv(2324)})) << box2->Dump();
  EXPECT_TRUE(box2->WaitFor({kRecvEvent, Recv(2325)}, box2->Count({kRecvEvent, Recv(2325)}) + 2)) << box2->Dump();
  QTest::qWait(100);
  EXPECT_EQ(Pc_State_Server_Accept_Projection, window_->uiState());
  EXPECT_EQ(1, box2->Count({kRecvEvent, Recv(2324)})) << box2->Dump();
  EXPECT_EQ(0, box1->Count({kRecvEvent, Recv(2324)})) << box1->Dump();
  window_.reset();
}

TEST_F(FlowTest, BoxAnswersShowTheirMessagesAndReturnToIdle) {
  struct Case {
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {
      {{"--answer", "reject", "--reject-reason", "7"}, "Projection is rejected!"},
      {{"--answer", "busy"}, "TV is used by other pc"},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    std::string ip = BoxIp();
    auto box = StartBox(ip, c.args);
    Type(0, Code(ip));
    QTest::mouseClick(DesktopButton(), Qt::LeftButton);
    EXPECT_EQ(QString(c.shown), Info()) << box->Dump();
    EXPECT_EQ(Pc_State_Idle, window_->uiState());
    EXPECT_EQ(QString("Desktop Projection"), DesktopButton()->text());
  }
  EXPECT_EQ(0, capture_starts_->load());
  EXPECT_TRUE(window_->linkCodeHistory().isEmpty());
}

TEST_F(FlowTest, SilentBoxGivesNoTvFoundAfterTheWait) {
  std::string ip = BoxIp();
  auto box = StartBox(ip, {"--answer", "silence"});
  Open();
  Type(0, Code(ip));
  QElapsedTimer timer;
  timer.start();
  QTest::mouseClick(DesktopButton(), Qt::LeftButton);
  qint64 waited = timer.elapsed();
  EXPECT_EQ(QString("No TV found!"), Info());
  EXPECT_EQ(Pc_State_Idle, window_->uiState());
  EXPECT_GE(waited, 3999);
  EXPECT_LT(waited, 8000);
}

TEST_F(FlowTest, ASecondPressWhileAStartWaitsLeavesTheFirstStartAlone) {
  std::string ip = BoxIp();
  auto box = StartBox(ip, {"--answer", "silence"});
  Open();
  Type(0, Code(ip));
  int state_at_second_press = -1;
  // Runs inside the first start's wait for the answer, which processes UI events.
  QTimer::singleShot(300, [&] {
    state_at_second_press = window_->uiState();
    QTest::mouseClick(DesktopButton(), Qt::LeftButton);
  });
  QTest::mouseClick(DesktopButton(), Qt::LeftButton);
  EXPECT_EQ(Pc_State_Init, state_at_second_press);
  EXPECT_EQ(QString("No TV found!"), Info());
  EXPECT_EQ(Pc_State_Idle, window_->uiState());
  // One start, on one connection, reached the box.
  EXPECT_EQ(1, box->Count({kRecvEvent, Recv(2322)})) << box->Dump();
  EXPECT_EQ(1, box->Count({"\"event\": \"connect\""})) << box->Dump();
}

// Blocks until `flag` is set; false after `timeout_ms`.
bool WaitFlag(const std::atomic<bool>& flag, int timeout_ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!flag.load()) {
    if (timer.elapsed() > timeout_ms) return false;
    QThread::msleep(1);
  }
  return true;
}

// A window that has the desktop button pressed once more when a box's
// answer comes, inside the start's wait and before the answer's wake-up:
// the answer callback first waits until the UI thread handles events in
// that wait, then queues the press (which waits for the state to move on),
// then takes the answer (which queues the wake-up after the press).
class PressAtTheAnswerWindow : public BrightcastDialog {
 public:
  using BrightcastDialog::BrightcastDialog;
  void onRejectProjection(int reason) override {
    if (!pressed_.exchange(true)) {
      QMetaObject::invokeMethod(this, [this] { waiting_ = true; }, Qt::QueuedConnection);
      WaitFlag(waiting_);
      QMetaObject::invokeMethod(
          this,
          [this] {
            // The answer is being taken on the session thread right now.
            QElapsedTimer timer;
            timer.start();
            while (uiState() == Pc_State_Init && timer.elapsed() < 10000) QThread::msleep(1);
            state_at_press_ = uiState();
            QTest::mouseClick(findChild<QPushButton*>("btnNormalProjection_"), Qt::LeftButton);
          },
          Qt::QueuedConnection);
    }
    BrightcastDialog::onRejectProjection(reason);
  }
  int stateAtPress() const { return state_at_press_; }

 private:
  std::atomic<bool> pressed_{false};
  std::atomic<bool> waiting_{false};
  int state_at_press_ = -1;  // UI thread
};

// A press between a box's answer and the end of the start's wait starts
// nothing: the start ends on the answer, and the box had one start request.
TEST_F(FlowTest, APressAsTheAnswerComesStartsNothingInsideTheWait) {
  std::string ip = BoxIp();
  auto box = StartBox(ip, {"--answer", "reject"});
  auto* window = new PressAtTheAnswerWindow(options_, nullptr);
  window_.reset(window);
  Type(0, Code(ip));
  QTest::mouseClick(DesktopButton(), Qt::LeftButton);
  EXPECT_EQ(Pc_State_Server_Reject_Projection, window->stateAtPress());
  EXPECT_EQ(QString("Projection is rejected!"), Info());
  EXPECT_EQ(Pc_State_Idle, window_->uiState());
  EXPECT_EQ(1, box->Count({kRecvEvent, Recv(2322)})) << box->Dump();
}

// A window whose close during the answer wait and the box's accept meet
// halfway: the accept callback is held until the close has run, and the close
// returns only once the accept is taken, so the wait ends on the close and
// finds the projection accepted.
class AcceptDuringCloseWindow : public BrightcastDialog {
 public:
  using BrightcastDialog::BrightcastDialog;
  void onAcceptProjection() override {
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    held_ = WaitFlag(closed_);
    BrightcastDialog::onAcceptProjection();
    accepted_ = true;
  }
  bool held() const { return held_; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    BrightcastDialog::closeEvent(event);
    closed_ = true;
    WaitFlag(accepted_);
  }

 private:
  std::atomic<bool> closed_{false};
  std::atomic<bool> accepted_{false};
  std::atomic<bool> held_{false};
};

// The window closes (the user, or a quit signal) while its start waits for
// the box: whether the accept came just before the close or would come after
// it, the box is told to stop once, no capture is left running and the
// window is idle.
TEST_F(FlowTest, ClosingDuringTheAnswerWaitLeavesNoBoxProjecting) {
  options_.answer_wait_ms = 60000;  // only the close ends the wait
  {
    SCOPED_TRACE("the accept is taken while the window closes");
    std::string ip = BoxIp();
    auto box = StartBox(ip, {});
    auto* window = new AcceptDuringCloseWindow(options_, nullptr);
    window_.reset(window);
    Type(0, Code(ip));
    QTest::mouseClick(DesktopButton(), Qt::LeftButton);
    EXPECT_TRUE(window->held());
    EXPECT_EQ(Pc_State_Idle, window_->uiState());
    EXPECT_EQ(QString("Desktop Projection"), DesktopButton()->text());
    EXPECT_TRUE(box->WaitFor({kRecvEvent, Recv(2324)})) << box->Dump();
    EXPECT_EQ(1, capture_starts_->load());
    EXPECT_EQ(1, capture_stops_->load());
    // The code the box accepted is kept, and written before the window goes.
    EXPECT_EQ(QStringList({Code(ip)}), window_->linkCodeHistory());
    EXPECT_TRUE(WaitHistory(Code(ip).toLatin1())) << History().toStdString();
    window_.reset();
    EXPECT_EQ(1, box->Count({kRecvEvent, Recv(2324)})) << box->Dump();
  }
  {
    SCOPED_TRACE("the accept would come after the close");
    std::string ip = BoxIp();
    auto box = StartBox(ip, {"--answer-delay", "3"});
    Open();
    Type(0, Code(ip));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (box->Count({kRecvEvent, Recv(2322)}) == 0) return;
      poll.stop();
      window_->close();
    });
    poll.start(10);
    QTest::mouseClick(DesktopButton(), Qt::LeftButton);
    EXPECT_EQ(Pc_State_Idle, window_->uiState());
    EXPECT_TRUE(box->WaitFor({kRecvEvent, Recv(2324)})) << box->Dump();
    // No box accepted this one: the first case's code alone stays.
    EXPECT_FALSE(window_->linkCodeHistory().contains(Code(ip)));
    window_.reset();
    EXPECT_EQ(1, box->Count({kRecvEvent, Recv(2324)})) << box->Dump();
    EXPECT_EQ(1, capture_starts_->load());  // the first case's only
    EXPECT_EQ(1, capture_stops_->load());
  }
}

// The dialog's own ways out of the main window: Escape (which QDialog turns
// into reject()), reject(), accept() and done().
enum class WayOut { kEscape, kReject, kAccept, kDone };
struct WayOutCase {
  WayOut way;
  const char* name;
};
const WayOutCase kWaysOut[] = {
    {WayOut::kEscape, "Escape"}, {WayOut::kReject, "reject()"}, {WayOut::kAccept, "accept()"}, {WayOut::kDone, "done(7)"}};

// Escape goes to the widget holding the window's keyboard focus (the window
// itself when none does) and passes up from there, as a typed key does.
void TakeWayOut(QDialog* window, WayOut way) {
  switch (way) {
    case WayOut::kEscape:
      QTest::keyClick(window->focusWidget() != nullptr ? window->focusWidget() : window, Qt::Key_Escape);
      break;
    case WayOut::kReject:
      window->reject();
      break;
    case WayOut::kAccept:
      window->accept();
      break;
    case WayOut::kDone:
      window->done(7);
      break;
  }
}

// Counts a window's close events, on which the application's end follows
// the window (app/main's QuitWithWindow).
class CloseEvents : public QObject {
 public:
  explicit CloseEvents(QWidget* window) { window->installEventFilter(this); }
  int count() const { return count_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close) ++count_;
    return false;
  }

 private:
  int count_ = 0;
};

// Every way out of a projecting window is the close label's: each box gets
// one stop request before the window goes, the capture ends, the window
// gets its close event (on which the application ends) and the codes the
// boxes accepted stay.
TEST_F(FlowTest, EveryWayOutOfAProjectingWindowStopsEachBoxOnce) {
  struct Case {
    WayOut way;
    const char* name;
    int boxes;
  } cases[] = {
      {WayOut::kEscape, "Escape, one box", 1}, {WayOut::kEscape, "Escape, two boxes", 2},
      {WayOut::kReject, "reject(), two boxes", 2}, {WayOut::kAccept, "accept(), two boxes", 2},
      {WayOut::kDone, "done(7), one box", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ips;
    std::vector<std::unique_ptr<SimBoxProcess>> boxes;
    for (int k = 0; k < c.boxes; ++k) {
      ips.push_back(BoxIp());
      boxes.push_back(StartBox(ips.back(), {}));
    }
    const int capture_stops = capture_stops_->load();
    Open();
    window_->show();
    CloseEvents closes(window_.get());
    if (c.boxes == 2) QTest::mouseClick(Find<ClickQLabel>("lbAddProjection_"), Qt::LeftButton);
    for (int k = 0; k < c.boxes; ++k) Type(k, Code(ips[k]));
    QTest::mouseClick(DesktopButton(), Qt::LeftButton);
    ASSERT_EQ(Pc_State_Server_Accept_Projection, window_->uiState()) << boxes[0]->Dump();

    TakeWayOut(window_.get(), c.way);
    EXPECT_EQ(1, closes.count());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(Pc_State_Idle, window_->uiState());
    EXPECT_EQ(capture_stops + 1, capture_stops_->load());
    for (const std::string& ip : ips) EXPECT_TRUE(window_->linkCodeHistory().contains(Code(ip))) << ip;
    window_.reset();  // as main does once the loop has ended
    for (auto& box : boxes) {
      EXPECT_TRUE(box->WaitFor({"\"event\": \"disconnect\""})) << box->Dump();
      EXPECT_EQ(1, box->Count({kRecvEvent, Recv(2324)})) << box->Dump();
    }
  }
}

// The same ways out while a start waits for a silent box give the start up
// at once, as the close label does: the window gets its close event there
// and then, and the start's cancel tells the box to stop (the session's own
// end of a silent start, on the box's missing heartbeats, sends no stop
// request). They close an idle window with its close event too.
TEST_F(FlowTest, EveryWayOutDuringTheAnswerWaitOrIdleClosesTheWindow) {
  options_.answer_wait_ms = 60000;  // the wait's deadline ends nothing here
  for (const WayOutCase& c : kWaysOut) {
    SCOPED_TRACE(std::string(c.name) + " during the answer wait");
    std::string ip = BoxIp();
    auto box = StartBox(ip, {"--answer", "silence"});
    Open();
    window_->show();
    CloseEvents closes(window_.get());
    Type(0, Code(ip));
    int closes_at_way_out = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (box->Count({kRecvEvent, Recv(2322)}) == 0) return;
      poll.stop();
      TakeWayOut(window_.get(), c.way);
      closes_at_way_out = closes.count();
    });
    poll.start(10);
    QTest::mouseClick(DesktopButton(), Qt::LeftButton);
    EXPECT_EQ(1, closes_at_way_out);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(Pc_State_Idle, window_->uiState());
    EXPECT_FALSE(window_->linkCodeHistory().contains(Code(ip)));
    window_.reset();
    EXPECT_TRUE(box->WaitFor({"\"event\": \"disconnect\""})) << box->Dump();
    EXPECT_EQ(1, box->Count({kRecvEvent, Recv(2324)})) << box->Dump();
  }
  for (const WayOutCase& c : kWaysOut) {
    SCOPED_TRACE(std::string(c.name) + " with nothing projecting");
    Open();
    window_->show();
    CloseEvents closes(window_.get());
    TakeWayOut(window_.get(), c.way);
    EXPECT_EQ(1, closes.count());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(Pc_State_Idle, window_->uiState());
    window_.reset();
  }
}

// The window's thread never waits for the history, at the boxes' accept or
// at the quit's close, whatever the folder's lock or the disk does: another
// process of the user holds the history folder's lock until the box has
// its stop request, or every sync takes a second more. The window's thread
// takes no lock and makes no sync meanwhile, its start returns with the
// projection running, its close (as a quit signal's) sends the stop
// request, and the history gets the code once the lock is free or the
// syncs are done, before the window goes. The window waited for the lock
// (5 s, then gave the write up) or the syncs (4 s) on its thread right
// after the accept, and a quit signal's stop request waited with it.
TEST_F(FlowTest, TheHistoryNeverHoldsTheWindowsThread) {
  struct Case {
    const char* name;
    bool locked;
    int sync_delay_ms;
  } cases[] = {
      {"the folder locked by another client", true, 0},
      {"syncs 1 s slower", false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(options_.history_file);
    std::string ip = BoxIp();
    auto box = StartBox(ip, {});
    Open();
    Type(0, Code(ip));
    // Another process's lock is one on an open file description of its own.
    int folder = -1;
    if (c.locked) {
      folder = open(QFile::encodeName(dir_.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(folder, 0);
      ASSERT_EQ(0, flock(folder, LOCK_EX));
    }
    testing_sync::SetSyncDelayMs(c.sync_delay_ms);
    testing_sync::WatchThread(pthread_self());
    QElapsedTimer pressed;
    pressed.start();
    QTest::mouseClick(DesktopButton(), Qt::LeftButton);
    const qint64 press_ms = pressed.elapsed();
    EXPECT_EQ(Pc_State_Server_Accept_Projection, window_->uiState()) << box->Dump();
    window_->close();
    EXPECT_TRUE(box->WaitFor({kRecvEvent, Recv(2324)})) << box->Dump();
    const testing_sync::WatchedCalls calls = testing_sync::Watched();
    testing_sync::StopWatching();
    EXPECT_EQ(0, calls.locks);
    EXPECT_EQ(0, calls.syncs);
    std::printf("[ figures  ] %s: the start press took %lld ms\n", c.name, static_cast<long long>(press_ms));
    if (c.locked) {
      EXPECT_EQ(QByteArray("<no history>"), History());
      ASSERT_EQ(0, flock(folder, LOCK_UN));
      close(folder);
    }
    EXPECT_TRUE(WaitHistory(Code(ip).toLatin1(), 30000)) << History().toStdString();
    testing_sync::SetSyncDelayMs(0);
    window_.reset();
    EXPECT_EQ(Code(ip).toLatin1(), History());
    EXPECT_EQ(1, box->Count({kRecvEvent, Recv(2324)})) << box->Dump();
  }
}

// Each accept gives the completer a model over the history, and the model
// it had goes: a hundred starts leave one. Each start's model stayed, a
// child of the window: 101 after 100 starts, megabytes each with a large
// history.
TEST_F(FlowTest, StartsLeaveOneCompleterModel) {
  std::string ip = BoxIp();
  auto box = StartBox(ip, {});
  Open();
  Type(0, Code(ip));
  for (int i = 0; i < 100; ++i) {
    QTest::mouseClick(DesktopButton(), Qt::LeftButton);
    ASSERT_EQ(Pc_State_Server_Accept_Projection, window_->uiState()) << i << box->Dump();
    QTest::mouseClick(DesktopButton(), Qt::LeftButton);
    ASSERT_EQ(Pc_State_Idle, window_->uiState()) << i;
    // Reading the box's events as they come keeps its output from filling.
    ASSERT_TRUE(box->WaitFor({kRecvEvent, Recv(2324)}, i + 1)) << i << box->Dump();
  }
  const QList<QStringListModel*> models = window_->findChildren<QStringListModel*>();
  ASSERT_EQ(1, models.size());
  EXPECT_EQ(window_->completer()->model(), models[0]);
  EXPECT_EQ(QStringList({Code(ip)}), models[0]->stringList());
}

// A history larger than the window reads (3 MB here: a file from elsewhere,
// or years of codes) keeps every byte over two runs of the window, each a
// start the box accepts and a quit: the box's code goes in once, where the
// part the window reads ends. The first quit cut the file to 1 MiB, and a
// code accepted afterwards went past that and was cut away at the next.
TEST_F(FlowTest, ALargeHistoryKeepsEveryByteAndGainsTheCodeOverTwoQuits) {
  std::string ip = BoxIp();
  auto box = StartBox(ip, {});
  const QByteArray code = Code(ip).toLatin1();
  QByteArray history;  // 500,000 codes of base 36
  for (int n = 0; history.size() < 3000000; ++n) history += QByteArray::number(n, 36).rightJustified(5, '0') + '\n';
  ASSERT_FALSE(history.contains(code));
  {
    QFile f(options_.history_file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(history.size(), f.write(history));
  }
  // The line that 1 MiB cuts begins at 1,048,572.
  QByteArray want = history;
  want.insert(1048572, code + '\n');
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    Open();
    Type(0, Code(ip));
    QTest::mouseClick(DesktopButton(), Qt::LeftButton);
    ASSERT_EQ(Pc_State_Server_Accept_Projection, window_->uiState()) << box->Dump();
    window_->close();
    window_.reset();
    const QByteArray got = History();
    EXPECT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got);
  }
  EXPECT_EQ(2, box->Count({kRecvEvent, Recv(2324)})) << box->Dump();
}

// The document services' settings for the stand-ins of `services`.
void UseStandIns(const DocServicesProcess& services, const DocServicesKeys& keys, DocServiceSettings* doc) {
  QString base = QString::fromStdString(services.base_url());
  doc->coffer_token_api = base + "/rest/1.0/token?";
  doc->coffer_file_api = base + "/rest/1.0/file";
  doc->vdx_get_file_url_api = base + "/getPreviewUrl?";
  doc->vdx_view_doc_api = base + "/viewDoc?";
  doc->vdx_app_name = QString::fromStdString(keys.vdx_app_name);
  doc->vdx_app_key = QString::fromStdString(keys.vdx_app_key);
  doc->coffer_app_key = QString::fromStdString(keys.coffer_app_key);
  doc->coffer_app_secret = QString::fromStdString(keys.coffer_app_secret);
}

TEST_F(FlowTest, DocumentProjectionUploadsOpensTheViewerAndSendsTheLink) {
  DocServicesKeys keys;
  DocServicesProcess services(keys);
  ASSERT_NE(0, services.port());
  UseStandIns(services, keys, &options_.doc);

  std::string ip = BoxIp();
  auto box = StartBox(ip, {});
  Open();
  QString doc = dir_.filePath("talk.pptx");
  {
    QFile f(doc);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("slides");
  }
  Find<QSlider>("slProjectionMode_")->setValue(1);
  window_->chooseDocument(doc);
  EXPECT_EQ(QString("Document transfer success"), Info());

  Type(0, Code(ip));
  QTest::mouseClick(Find<QPushButton>("btnNoStreamProjection_"), Qt::LeftButton);
  ASSERT_EQ(Pc_State_Server_Accept_Projection, window_->uiState()) << Info().toStdString() << box->Dump();
  EXPECT_TRUE(window_->documentWindow()->isVisible());
  EXPECT_FALSE(DesktopButton()->isHidden());
  std::vector<std::string> starts = box->Lines({kRecvEvent, Recv(2326)});
  ASSERT_EQ(1u, starts.size()) << box->Dump();
  EXPECT_NE(std::string::npos, starts[0].find("viewDoc?viewToken=")) << starts[0];
  EXPECT_NE(std::string::npos, starts[0].find("pptx")) << starts[0];
  EXPECT_EQ(0, capture_starts_->load());

  // Closing the document window stops the projection.
  window_->documentWindow()->close();
  EXPECT_EQ(Pc_State_Idle, window_->uiState());
  EXPECT_TRUE(box->WaitFor({kRecvEvent, Recv(2324)})) << box->Dump();
  EXPECT_FALSE(Find<QPushButton>("btnNoStreamProjection_")->isHidden());
  EXPECT_TRUE(DesktopButton()->isHidden());
}

// Long tokens, file ids and a long local viewer link project, the local
// window loading its link whole. A box's link past 499 bytes (never cut) and
// a token, id or local link longer than the client takes fail the document
// with the window's message, with no "Document transfer success" for an id
// that cannot be used and nothing sent to the box.
TEST_F(FlowTest, LongTokensAndLinksProjectAndOverlongOnesFailTheDocument) {
  struct Case {
    const char* name;
    const char* endpoint;
    const char* mode;
    const char* chosen;    // the message after the choice
    const char* started;   // after the start ("" once projecting)
    int local_view_token;  // characters of the local window's view token
  } cases[] = {
      {"2,000-character token", "token", "long", "Document transfer success", "", 22},
      {"64 KiB token", "token", "long:65536", "Document transfer success", "", 22},
      {"2,000-character file id", "file", "long", "Document transfer success", "", 22},
      {"600-character first view token", "preview", "long", "Document transfer success", "", 600},
      {"64 KiB first view token", "preview", "long:65536", "Document transfer success", "", 65536},
      {"4 MB token", "token", "long:4000000", "Document transfer failed", "Document process failed", 0},
      {"4 MB file id", "file", "long:4000000", "Document transfer failed", "Document process failed", 0},
      {"4 MB first view token", "preview", "long:4000000", "Document transfer success", "Document transfer failed", 0},
      {"600-character box view token", "preview", "longbox", "Document transfer success", "Document transfer failed",
       0},
  };
  DocServicesKeys keys;
  DocServicesProcess services(keys);
  ASSERT_NE(0, services.port());
  UseStandIns(services, keys, &options_.doc);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(std::string::npos, services.Command(std::string("mode ") + c.endpoint + " " + c.mode).find("ok"));
    std::string ip = BoxIp();
    auto box = StartBox(ip, {});
    Open();
    QString doc = dir_.filePath(QString("talk%1.pptx").arg(n));
    {
      QFile f(doc);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray("slides ") + QByteArray::number(n++));  // a content of its own: uploaded
    }
    Find<QSlider>("slProjectionMode_")->setValue(1);
    window_->chooseDocument(doc);
    EXPECT_EQ(QString(c.chosen), Info());

    Type(0, Code(ip));
    QTest::mouseClick(Find<QPushButton>("btnNoStreamProjection_"), Qt::LeftButton);
    EXPECT_EQ(QString(c.started), Info());
    NoStreamProjectionDialog* viewer = window_->documentWindow();
    if (c.local_view_token == 0) {
      EXPECT_EQ(Pc_State_Idle, window_->uiState());
      EXPECT_FALSE(viewer->isVisible());
      EXPECT_EQ(0, box->Count({kRecvEvent, Recv(2326)})) << box->Dump();
    } else {
      ASSERT_EQ(Pc_State_Server_Accept_Projection, window_->uiState()) << box->Dump();
      EXPECT_TRUE(viewer->isVisible());
      EXPECT_EQ(1, box->Count({kRecvEvent, Recv(2326)})) << box->Dump();
      // The local page is the viewer of the whole view token.
      WebView* view = viewer->viewForTesting();
      // No script runs from the window's thread while the media set-up does
      // (media_warm_up.h); the page's load waits for it too.
      ASSERT_TRUE(QTest::qWaitFor([] { return MediaWarmUp::Done(); }, 120000));
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return view->page()->mainFrame()->evaluateJavaScript("typeof vdxPage").toString() == "number"; },
          30000));
      EXPECT_EQ(c.local_view_token, QUrlQuery(view->url()).queryItemValue("viewToken").size());
      viewer->close();
      EXPECT_EQ(Pc_State_Idle, window_->uiState());
    }
    ASSERT_NE(std::string::npos, services.Command(std::string("mode ") + c.endpoint + " ok").find("ok"));
  }
}

// A fixture with the document-service stand-ins and a document of its own.
class DocumentFlowTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    ASSERT_NE(0, services_.port());
    UseStandIns(services_, keys_, &options_.doc);
    doc_ = dir_.filePath("deck.pptx");
  }
  void Write(const QByteArray& content) {
    QFile f(doc_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(content.size(), f.write(content));
  }
  QJsonObject Stats() {
    return QJsonDocument::fromJson(QByteArray::fromStdString(services_.Command("stats"))).object();
  }
  int Uploads() { return Stats().value("upload_requests").toInt(); }
  // The file id the last view-token request named.
  QByteArray PreviewSource() {
    return Stats().value("last_preview").toObject().value("query").toObject().value("source").toArray().at(0)
        .toString().toUtf8();
  }
  // The file name the last view-token request named.
  QString PreviewFileName() {
    return Stats().value("last_preview").toObject().value("query").toObject().value("fileName").toArray().at(0)
        .toString();
  }
  // The stand-in's id of an upload of `content`.
  static QByteArray StandInId(const QByteArray& content) {
    return "fid" + QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().left(16);
  }
  // Presses the document button; true once projecting.
  bool StartDocument() {
    QTest::mouseClick(Find<QPushButton>("btnNoStreamProjection_"), Qt::LeftButton);
    return window_->uiState() == Pc_State_Server_Accept_Projection;
  }

  DocServicesKeys keys_;
  DocServicesProcess services_{keys_};
  QString doc_;
};

// The document is saved with other content while its upload's token is
// asked for: the content sent is what projects, and once the first content
// is back on disk a later start projects that content, never the other.
TEST_F(DocumentFlowTest, DocumentChangedDuringItsUploadNeverProjectsTheOtherContentLater) {
  const QByteArray a = "deck A, as chosen";
  const QByteArray b = "deck B, saved during the upload";
  std::string ip = BoxIp();
  auto box = StartBox(ip, {});
  Open();
  Type(0, Code(ip));
  Find<QSlider>("slProjectionMode_")->setValue(1);
  Write(a);
  // The first events the window handles are those of the token request.
  QTimer::singleShot(0, [&] { Write(b); });
  window_->chooseDocument(doc_);
  EXPECT_EQ(QString("Document transfer success"), Info());

  ASSERT_TRUE(StartDocument()) << Info().toStdString() << box->Dump();
  EXPECT_EQ(StandInId(b), PreviewSource());
  window_->documentWindow()->close();
  ASSERT_EQ(Pc_State_Idle, window_->uiState());

  Write(a);
  const int uploads = Uploads();
  ASSERT_TRUE(StartDocument()) << Info().toStdString() << box->Dump();
  EXPECT_EQ(StandInId(a), PreviewSource());
  EXPECT_EQ(uploads + 1, Uploads());
  EXPECT_TRUE(Info().isEmpty());
  window_->documentWindow()->close();
}

// The 15 MiB limit holds for what each upload sends: a document that grew
// past it since its choice, or grows past it while its upload's token is
// asked for, is refused with the limit's message and nothing of it is sent;
// refused at a start, it stays chosen and projects once it is small again.
TEST_F(DocumentFlowTest, DocumentPastTheLimitIsRefusedAtEveryUploadAndNotSent) {
  const qint64 limit = 15728640;
  struct Case {
    const char* name;
    bool at_choice;              // grows before the choice's upload, else before a later start's
    bool during_token_request;  // grows while the token is asked for, else before
  } cases[] = {
      {"grown after its first projection", false, false},
      {"grown during the token request of a later start", false, true},
      {"grown during the token request of its choice", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ip = BoxIp();
    auto box = StartBox(ip, {});
    Open();
    Type(0, Code(ip));
    Find<QSlider>("slProjectionMode_")->setValue(1);
    const QByteArray small = "a deck of 33 bytes, as chosen....";
    ASSERT_EQ(33, small.size());
    Write(small);
    if (!c.at_choice) {
      window_->chooseDocument(doc_);
      ASSERT_EQ(QString("Document transfer success"), Info());
      ASSERT_TRUE(StartDocument()) << Info().toStdString() << box->Dump();
      window_->documentWindow()->close();
      ASSERT_EQ(Pc_State_Idle, window_->uiState());
      // Edited since: the next start digests a content it has no id for.
      Write("a deck of 33 bytes, edited since.");
    }
    const int uploads = Uploads();
    const int starts = box->Count({kRecvEvent, Recv(2326)});
    auto grow = [&] { ASSERT_TRUE(QFile::resize(doc_, limit)); };
    if (c.during_token_request) {
      QTimer::singleShot(0, grow);
    } else {
      grow();
    }
    if (c.at_choice) {
      window_->chooseDocument(doc_);
      EXPECT_EQ(QString("Not support more than 15M documents"), Info());
      EXPECT_TRUE(Find<QLabel>("lbChooseFileInfo_")->text().isEmpty());
    } else {
      EXPECT_FALSE(StartDocument());
      EXPECT_EQ(QString("Not support more than 15M documents"), Info());
      EXPECT_EQ(Pc_State_Idle, window_->uiState());
    }
    EXPECT_EQ(uploads, Uploads());
    EXPECT_EQ(starts, box->Count({kRecvEvent, Recv(2326)})) << box->Dump();
    EXPECT_FALSE(window_->documentWindow()->isVisible());

    ASSERT_TRUE(QFile::resize(doc_, small.size()));
    if (c.at_choice) {
      EXPECT_FALSE(StartDocument());
      EXPECT_EQ(QString("One document should be choosed"), Info());
    } else {
      EXPECT_TRUE(StartDocument()) << Info().toStdString() << box->Dump();
      window_->documentWindow()->close();
    }
  }
}

// Another document is chosen while a call on the chosen one waits for a
// service (its answer comes late): during an earlier choice's upload, during
// a start's own upload (the choice's failed) and during a start's view-token
// request. The choose button is disabled for the length of the call, and
// whatever the window names once it has returned is the document whose id
// and name the view-token request carries, which the box then projects.
TEST_F(DocumentFlowTest, AChoiceDuringAnotherCallNeverSendsAnotherDocument) {
  struct Case {
    const char* name;
    const char* endpoint;  // the service that answers late
    bool during_start;     // the other choice comes during the start, else during the first choice
    bool choice_fails;     // the first choice's upload fails: the start uploads
  } cases[] = {
      {"during an earlier choice's upload", "token", false, false},
      {"during a start's upload", "token", true, true},
      {"during a start's view-token request", "preview", true, false},
  };
  const QString doc_a = dir_.filePath("a.pptx");
  const QString doc_b = dir_.filePath("b.pptx");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Contents of their own, so each case uploads both afresh.
    const QByteArray content_a = "deck A " + QByteArray::number(n);
    const QByteArray content_b = "deck B " + QByteArray::number(n++);
    for (const auto& doc : {std::make_pair(doc_a, content_a), std::make_pair(doc_b, content_b)}) {
      QFile f(doc.first);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(doc.second);
    }
    std::string ip = BoxIp();
    auto box = StartBox(ip, {});
    Open();
    Type(0, Code(ip));
    Find<QSlider>("slProjectionMode_")->setValue(1);
    QPushButton* choose = Find<QPushButton>("btnChooseFile_");
    const std::string late = std::string("mode ") + c.endpoint + " late:2";
    const std::string on_time = std::string("mode ") + c.endpoint + " ok";

    bool choose_enabled = true;
    bool chose_inside = false;
    // The first event the window handles is inside the call's wait.
    auto choose_b = [&] {
      chose_inside = true;
      choose_enabled = choose->isEnabled();
      window_->chooseDocument(doc_b);
    };
    if (c.choice_fails) {
      ASSERT_NE(std::string::npos, services_.Command("mode file error").find("ok"));
    }
    if (!c.during_start) {
      ASSERT_NE(std::string::npos, services_.Command(late).find("ok"));
      QTimer::singleShot(0, choose_b);
    }
    window_->chooseDocument(doc_a);
    EXPECT_TRUE(choose->isEnabled());
    ASSERT_NE(std::string::npos, services_.Command("mode file ok").find("ok"));
    if (c.during_start) {
      ASSERT_NE(std::string::npos, services_.Command(late).find("ok"));
      QTimer::singleShot(0, choose_b);
    }
    const bool projecting = StartDocument();
    ASSERT_NE(std::string::npos, services_.Command(on_time).find("ok"));
    EXPECT_TRUE(chose_inside);
    EXPECT_FALSE(choose_enabled);
    EXPECT_TRUE(choose->isEnabled());
    ASSERT_TRUE(projecting) << Info().toStdString() << box->Dump();

    const QString named = Find<QLabel>("lbChooseFileInfo_")->text();
    const bool names_b = named.endsWith("b.pptx");
    ASSERT_TRUE(names_b || named.endsWith("a.pptx")) << named.toStdString();
    EXPECT_EQ(StandInId(names_b ? content_b : content_a), PreviewSource()) << named.toStdString();
    EXPECT_EQ(QString(names_b ? "b.pptx" : "a.pptx"), PreviewFileName());
    EXPECT_EQ(1, box->Count({kRecvEvent, Recv(2326)})) << box->Dump();
    window_->documentWindow()->close();
    EXPECT_EQ(Pc_State_Idle, window_->uiState());
  }
}

// A choice while a start waits for the boxes' answer (the box stays silent,
// and the choice's upload would wait 30 s for its token) is not taken: the
// start gives up after its own wait, with "No TV found!" and the box's stop
// request, and the window still names the document it sent.
TEST_F(DocumentFlowTest, AChoiceDuringTheAnswerWaitDoesNotHoldTheStart) {
  const QString other = dir_.filePath("other.pptx");
  {
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("another deck");
  }
  std::string ip = BoxIp();
  auto box = StartBox(ip, {"--answer", "silence"});
  Open();
  Type(0, Code(ip));
  Find<QSlider>("slProjectionMode_")->setValue(1);
  Write("the deck");
  window_->chooseDocument(doc_);
  ASSERT_EQ(QString("Document transfer success"), Info());
  const QString named = Find<QLabel>("lbChooseFileInfo_")->text();
  ASSERT_NE(std::string::npos, services_.Command("mode token late:30").find("ok"));
  const int tokens = Stats().value("token_requests").toInt();

  // Once the box has the start request, the start waits for its answer.
  bool chose = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (box->Count({kRecvEvent, Recv(2326)}) == 0) return;
    poll.stop();
    chose = true;
    window_->chooseDocument(other);
  });
  poll.start(10);
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(StartDocument());
  const qint64 waited = timer.elapsed();
  std::printf("the start returned after %lld ms\n", static_cast<long long>(waited));
  EXPECT_TRUE(chose);
  EXPECT_EQ(QString("No TV found!"), Info());
  EXPECT_EQ(Pc_State_Idle, window_->uiState());
  EXPECT_TRUE(box->WaitFor({kRecvEvent, Recv(2324)})) << box->Dump();
  // The choice's upload never began, so it could not have held the wait
  // (30 s for its token alone).
  EXPECT_EQ(tokens, Stats().value("token_requests").toInt());
  EXPECT_LT(waited, 30000);
  EXPECT_EQ(named, Find<QLabel>("lbChooseFileInfo_")->text());
  ASSERT_NE(std::string::npos, services_.Command("mode token ok").find("ok"));
}

// Rows added, filled or removed while a document start waits for a service
// count from the next start: that start goes to the boxes of the rows it
// began with, each of them is sent its start and the window projects; the
// next start goes to the rows as they are then.
TEST_F(DocumentFlowTest, RowsChangedDuringAStartCountFromTheNextStart) {
  struct Case {
    const char* name;
    const char* endpoint;  // the service that answers late during the start
    int rows_before;
    int rows_after;        // rows once the start has begun
    bool fill_second;      // the second row gets its box's code during the start
  } cases[] = {
      {"a row added during the start's upload", "token", 1, 2, false},
      {"a row added and filled during the start's upload", "token", 1, 2, true},
      {"a row added and filled during the view-token request", "preview", 1, 2, true},
      {"a row removed during the start's upload", "token", 2, 1, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ip1 = BoxIp(), ip2 = BoxIp();
    auto box1 = StartBox(ip1, {});
    auto box2 = StartBox(ip2, {});
    Open();
    Find<QSlider>("slProjectionMode_")->setValue(1);
    if (c.rows_before == 2) QTest::mouseClick(Find<ClickQLabel>("lbAddProjection_"), Qt::LeftButton);
    ASSERT_EQ(c.rows_before, window_->linkNum());
    Type(0, Code(ip1));
    if (c.rows_before == 2) Type(1, Code(ip2));
    Write("rows deck " + QByteArray::number(n++));
    // An upload at the start: the choice's failed.
    const bool upload_at_start = std::string(c.endpoint) == "token";
    if (upload_at_start) {
      ASSERT_NE(std::string::npos, services_.Command("mode file error").find("ok"));
    }
    window_->chooseDocument(doc_);
    ASSERT_NE(std::string::npos, services_.Command("mode file ok").find("ok"));
    ASSERT_NE(std::string::npos, services_.Command(std::string("mode ") + c.endpoint + " late:2").find("ok"));

    bool changed_inside = false;
    QTimer::singleShot(0, [&] {
      changed_inside = window_->uiState() == Pc_State_Init;
      if (c.rows_after > c.rows_before) {
        QTest::mouseClick(Find<ClickQLabel>("lbAddProjection_"), Qt::LeftButton);
        if (c.fill_second) Type(1, Code(ip2));
      } else {
        QTest::mouseClick(Find<ClickQLabel>("lbDeleteProjection_"), Qt::LeftButton);
      }
    });
    const bool projecting = StartDocument();
    ASSERT_NE(std::string::npos, services_.Command(std::string("mode ") + c.endpoint + " ok").find("ok"));
    EXPECT_TRUE(changed_inside);
    EXPECT_EQ(c.rows_after, window_->linkNum());
    EXPECT_TRUE(projecting) << Info().toStdString() << box1->Dump() << box2->Dump();
    if (!projecting) continue;
    EXPECT_EQ(1, box1->Count({kRecvEvent, Recv(2326)})) << box1->Dump();
    EXPECT_EQ(c.rows_before == 2 ? 1 : 0, box2->Count({kRecvEvent, Recv(2326)})) << box2->Dump();
    window_->documentWindow()->close();
    ASSERT_EQ(Pc_State_Idle, window_->uiState());

    // The next start goes to the rows as they are now.
    if (c.rows_after == 2 && !c.fill_second) Type(1, Code(ip2));
    ASSERT_TRUE(StartDocument()) << Info().toStdString() << box1->Dump() << box2->Dump();
    EXPECT_EQ(2, box1->Count({kRecvEvent, Recv(2326)})) << box1->Dump();
    // Box 2's one start: in the first start or in this one.
    EXPECT_EQ(1, box2->Count({kRecvEvent, Recv(2326)})) << box2->Dump();
    window_->documentWindow()->close();
    EXPECT_EQ(Pc_State_Idle, window_->uiState());
  }
}

// A way out that reaches the main window during a Document projection (an
// Escape sent to it past the document window's keyboard grab, the dialog's
// reject(), accept(), done()) ends the projection and both windows, as the
// close label does: never a hidden main window with the document window
// and the projection going on.
TEST_F(DocumentFlowTest, AWayOutOfTheMainWindowEndsTheProjectionAndBothWindows) {
  Write("slides");
  for (const WayOutCase& c : kWaysOut) {
    SCOPED_TRACE(c.name);
    std::string ip = BoxIp();
    auto box = StartBox(ip, {});
    Open();
    window_->show();
    CloseEvents closes(window_.get());
    Find<QSlider>("slProjectionMode_")->setValue(1);
    window_->chooseDocument(doc_);
    Type(0, Code(ip));
    ASSERT_TRUE(StartDocument()) << Info().toStdString() << box->Dump();
    ASSERT_TRUE(window_->documentWindow()->isVisible());

    TakeWayOut(window_.get(), c.way);
    EXPECT_EQ(1, closes.count());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(window_->documentWindow()->isVisible());
    EXPECT_EQ(Pc_State_Idle, window_->uiState());
    EXPECT_TRUE(window_->linkCodeHistory().contains(Code(ip)));
    window_.reset();
    EXPECT_TRUE(box->WaitFor({"\"event\": \"disconnect\""})) << box->Dump();
    EXPECT_EQ(1, box->Count({kRecvEvent, Recv(2324)})) << box->Dump();
  }
}

// View tokens that are empty strings name no view: the start fails as with
// too few tokens, the local window loads nothing and the box gets no start.
TEST_F(DocumentFlowTest, EmptyViewTokensFailTheStart) {
  ASSERT_NE(std::string::npos, services_.Command("mode preview empty").find("ok"));
  std::string ip = BoxIp();
  auto box = StartBox(ip, {});
  Open();
  Type(0, Code(ip));
  Find<QSlider>("slProjectionMode_")->setValue(1);
  Write("slides");
  window_->chooseDocument(doc_);
  EXPECT_EQ(QString("Document transfer success"), Info());
  EXPECT_FALSE(StartDocument());
  EXPECT_EQ(QString("Document transfer failed"), Info());
  EXPECT_EQ(Pc_State_Idle, window_->uiState());
  EXPECT_FALSE(window_->documentWindow()->isVisible());
  EXPECT_EQ(0, box->Count({kRecvEvent, Recv(2326)})) << box->Dump();
  EXPECT_EQ(0, Stats().value("viewer_requests").toInt());
}

}  // namespace
