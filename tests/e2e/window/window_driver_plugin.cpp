// A test tool loaded into the real client process as a Qt generic plugin
// (QT_QPA_GENERIC_PLUGINS=beamoradriver:<code>, its folder on QT_PLUGIN_PATH):
// once the main window shows, it enters <code> in the first code row and
// presses the desktop projection button, as a user would; with two codes,
// <code>+<code> (a comma would start another plugin's key), it first
// presses the add-row label and enters the second in the second row.
// Before the press it tells where the window is, for input the test sends
// through the X server:
//   window driver: main window 0x<X window id>, close label at <x>,<y>
// (the label's centre in screen coordinates), and from then on tells each
// key press that reaches the main window itself and each button press on
// the close label:
//   window driver: key <name> reached the main window
//   window driver: button press on the close label
// When the press has run (the start with its wait for the box's answer) it
// writes what the window shows to standard error, then does nothing more:
//   window driver: after the start: button "<text>", status "<text>"
// followed by the longest pause of the UI thread during the press (the
// longest gap between the ticks of a 10 ms timer, up to the press's end)
// and the process's peak memory:
//   window driver: longest pause during the start <ms> ms
//   window driver: peak memory <kB> kB
// With beamoradriver:<code>;<then>;<file> it then waits for <file> to exist
// and, <then> being "disconnect", presses the projection button again (the
// Disconnect): "window driver: pressed disconnect"; being "close", closes
// the main window: "window driver: closed the window"; being "restart",
// presses Disconnect and then the projection button again at once, and
// again after each "No TV found!" (three presses at most), writing after
// each press
//   window driver: restart press <n>: button "<text>", status "<text>"
// and from then on, whenever the button's or the status line's text changes:
//   window driver: now button "<text>", status "<text>"
// It reaches the widgets by their object names; the client has no hook for
// it. Runs on the UI thread.
//
// With the key beamoradocdriver:<action>;<document path>[;<code>] it drives
// Document mode instead. "choose": switch to Document, press the choose
// button and pick the document in the file dialog (the upload runs inside
// that press); "start": the same, then enter <code> and press the document
// projection button; after each press:
//   window driver: after the choice|start: status "<text>"
//   window driver: longest pause <ms> ms, peak memory <kB> kB
// and every 250 ms "window driver: alive, peak memory <kB> kB" while the UI
// thread answers; the
// longest pause is the longest gap between the ticks of a 10 ms timer. When
// the document window's page changes (looked at with the alive line):
//   window driver: document page <its address without query>
// When the title of the document window's page changes (looked at with
// the alive line), with the longest pause since the switch to Document:
//   window driver: document title "<title>", longest pause <ms> ms
// "updatebox": open a message box of its own (no parent, as the update
// check's), then close the main window: "window driver: closed the window".
// "chooseclose": as "choose", then close the main window at once, as a
// user quitting right after the choice: "window driver: closed the window".
// "startheld": as "start", and once the file "<document>.hold" exists the
// UI thread is held (as a long call into a library holds it) until the file
// "<document>.release" exists (a minute at most):
//   window driver: holding the window's thread
//   window driver: let the window's thread go
// "opendialog": press the choose button and leave the file dialog open;
// once it shows (GTK's own under the GTK theme):
//   window driver: the file dialog is open
//
// Input while the document's calls wait, with a fourth parameter
// (beamoradocdriver:<action>;<document>;<code>;<other>):
// "rechoose": 2 s after the document is picked, while its upload runs,
// press the choose button again and pick <other> (when a dialog opens), then
// start as "start" does. "startchoose" and "startaddrow": choose as
// "choose", then wait for the file "<document>.go", then start, and 2 s
// after the press, while the start runs, press the choose button and pick
// <other> ("startchoose") or press the add-row label and enter the code
// <other> in the second row ("startaddrow"; none for an empty <other>).
// Before each status line the driver writes what the window names:
//   window driver: named document "<text>"
#include <unistd.h>

#include <QGenericPlugin>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSlider>
#include <QUrl>
#include <cstdio>

namespace {

long PeakMemoryKb();

// A click on one of the window's clickable labels, which act on their left
// button's release.
void ReleaseLeftButtonOn(QWidget* label) {
  const QPointF at(label->width() / 2, label->height() / 2);
  QMouseEvent release(QEvent::MouseButtonRelease, at, label->mapToGlobal(at.toPoint()), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(label, &release);
}

class WindowDriver : public QObject {
 public:
  explicit WindowDriver(const QString& params)
      : code_(params.section(';', 0, 0)), then_(params.section(';', 1, 1)), file_(params.section(';', 2)) {
    connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    connect(&then_timer_, &QTimer::timeout, this, [this] { pollThen(); });
    timer_.start(50);
    connect(&tick_, &QTimer::timeout, this, [this] {
      const qint64 now = since_.elapsed();
      longest_pause_ = qMax(longest_pause_, now - last_tick_);
      last_tick_ = now;
    });
  }

 private:
  void poll() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() != "brightcast_qt_winClass" || !top->isVisible()) continue;
      auto* edit = top->findChild<QLineEdit*>("leLinkCode_0");
      auto* second = top->findChild<QLineEdit*>("leLinkCode_1");
      auto* add = top->findChild<QWidget*>("lbAddProjection_");
      close_label_ = top->findChild<QWidget*>("lbCloseDialog_");
      QPointer<QPushButton> button = top->findChild<QPushButton*>("btnNormalProjection_");
      QPointer<QLabel> status = top->findChild<QLabel*>("lbInfo_");
      if (edit == nullptr || second == nullptr || add == nullptr || close_label_ == nullptr || button == nullptr ||
          status == nullptr) {
        return;
      }
      timer_.stop();
      main_window_ = top;
      const QPoint close_at = close_label_->mapToGlobal(close_label_->rect().center());
      std::fprintf(stderr, "window driver: main window 0x%llx, close label at %d,%d\n",
                   static_cast<unsigned long long>(top->winId()), close_at.x(), close_at.y());
      QCoreApplication::instance()->installEventFilter(this);
      const QStringList codes = code_.split('+');
      edit->setText(codes.value(0));
      if (codes.size() > 1) {
        ReleaseLeftButtonOn(add);
        second->setText(codes.value(1));
      }
      std::fprintf(stderr, "window driver: pressing the desktop projection button for %s\n", qPrintable(code_));
      since_.start();
      tick_.start(10);
      button->click();  // runs the start, with its wait for the box's answer
      tick_.stop();
      const qint64 longest_pause = qMax(longest_pause_, since_.elapsed() - last_tick_);
      if (button != nullptr && status != nullptr) {
        std::fprintf(stderr, "window driver: after the start: button \"%s\", status \"%s\"\n",
                     qPrintable(button->text()), qPrintable(status->text()));
      }
      std::fprintf(stderr, "window driver: longest pause during the start %lld ms\n", longest_pause);
      std::fprintf(stderr, "window driver: peak memory %ld kB\n", PeakMemoryKb());
      if (!then_.isEmpty()) then_timer_.start(20);
      return;
    }
  }

  // Disconnect, then the start at once and again after each "No TV found!"
  // (three presses at most); from then on each change the window shows.
  void restart(QWidget* top) {
    QPointer<QPushButton> button = top->findChild<QPushButton*>("btnNormalProjection_");
    QPointer<QLabel> status = top->findChild<QLabel*>("lbInfo_");
    if (button == nullptr || status == nullptr) return;
    button->click();
    std::fprintf(stderr, "window driver: pressed disconnect\n");
    for (int press = 1; press <= 3 && button != nullptr && status != nullptr; ++press) {
      button->click();  // the start, with its wait for the box's answer
      if (button == nullptr || status == nullptr) return;
      std::fprintf(stderr, "window driver: restart press %d: button \"%s\", status \"%s\"\n", press,
                   qPrintable(button->text()), qPrintable(status->text()));
      if (status->text() != "No TV found!") break;
    }
    connect(&watch_, &QTimer::timeout, this, [this, button, status] {
      if (button == nullptr || status == nullptr) return;
      const QString shown = "button \"" + button->text() + "\", status \"" + status->text() + "\"";
      if (shown == shown_) return;
      if (!shown_.isEmpty()) std::fprintf(stderr, "window driver: now %s\n", qPrintable(shown));
      shown_ = shown;
    });
    watch_.start(50);
  }

  void pollThen() {
    if (!QFile::exists(file_)) return;
    then_timer_.stop();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() != "brightcast_qt_winClass" || !top->isVisible()) continue;
      if (then_ == "close") {
        top->close();
        std::fprintf(stderr, "window driver: closed the window\n");
      } else if (then_ == "restart") {
        restart(top);
      } else if (auto* button = top->findChild<QPushButton*>("btnNormalProjection_")) {
        button->click();
        std::fprintf(stderr, "window driver: pressed %s\n", qPrintable(then_));
      }
      return;
    }
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && watched == main_window_) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      std::fprintf(stderr, "window driver: key %s reached the main window\n", qPrintable(QKeySequence(key).toString()));
    } else if (event->type() == QEvent::MouseButtonPress && watched == close_label_) {
      std::fprintf(stderr, "window driver: button press on the close label\n");
    }
    return false;
  }

  QString code_;
  QString then_;
  QString file_;
  QPointer<QWidget> main_window_;
  QPointer<QWidget> close_label_;
  QTimer then_timer_;
  QTimer timer_;
  QTimer tick_;
  QElapsedTimer since_;
  qint64 last_tick_ = 0;
  qint64 longest_pause_ = 0;
  QTimer watch_;
  QString shown_;  // what the watch saw last
};

QWidget* MainWindow() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == "brightcast_qt_winClass" && top->isVisible()) return top;
  }
  return nullptr;
}

long PeakMemoryKb() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

class DocumentDriver : public QObject {
 public:
  explicit DocumentDriver(const QString& params) {
    const QStringList p = params.split(';');
    action_ = p.value(0);
    path_ = p.value(1);
    code_ = p.value(2);
    other_ = p.value(3);
    connect(&poll_, &QTimer::timeout, this, [this] { poll(); });
    poll_.start(50);
    connect(&tick_, &QTimer::timeout, this, [this] { tick(); });
  }

 private:
  void poll() {
    QWidget* top = MainWindow();
    if (top == nullptr) return;
    poll_.stop();
    if (action_ == "updatebox") {
      auto* box = new QMessageBox(QMessageBox::Information, "beamora", "Version 9.9 is available.");
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->show();
      top->close();
      std::fprintf(stderr, "window driver: closed the window\n");
      return;
    }
    auto* mode = top->findChild<QSlider*>("slProjectionMode_");
    if (mode == nullptr) return;
    mode->setValue(1);
    if (action_ == "opendialog") {
      since_.start();
      tick_.start(10);
      watch_dialog_ = true;
      QTimer::singleShot(0, this, [this] { press(MainWindow(), "btnChooseFile_"); });
      return;
    }
    since_.start();
    last_tick_ = 0;
    tick_.start(10);
    // The press runs in a timer of its own: the upload and the start wait in
    // nested loops, in which the dialog watch and the ticks go on.
    QTimer::singleShot(0, this, [this] { run(); });
  }

  void run() {
    QPointer<QWidget> top = MainWindow();
    if (top == nullptr) return;
    watch_dialog_ = true;
    if (action_ == "rechoose") QTimer::singleShot(2000, this, [this] { chooseOther(); });
    press(top, "btnChooseFile_");
    watch_dialog_ = false;
    report("the choice");
    if (action_ == "chooseclose" && top != nullptr) {
      top->close();
      std::fprintf(stderr, "window driver: closed the window\n");
      return;
    }
    if (action_ == "startchoose" || action_ == "startaddrow") {
      // The case sets the services for the start meanwhile.
      go_ = new QTimer(this);
      connect(go_, &QTimer::timeout, this, [this] {
        if (!QFile::exists(path_ + ".go")) return;
        go_->stop();
        start();
      });
      go_->start(20);
      return;
    }
    if (action_ == "start" || action_ == "rechoose" || action_ == "startheld") start();
  }

  void start() {
    QPointer<QWidget> top = MainWindow();
    if (top == nullptr) return;
    auto* edit = top->findChild<QLineEdit*>("leLinkCode_0");
    if (edit == nullptr) return;
    edit->setText(code_);
    if (action_ == "startchoose") QTimer::singleShot(2000, this, [this] { chooseOther(); });
    if (action_ == "startaddrow") QTimer::singleShot(2000, this, [this] { addRow(); });
    press(top, "btnNoStreamProjection_");
    report("the start");
  }

  // Presses the choose button and picks the other document, if a dialog opens.
  void chooseOther() {
    QWidget* top = MainWindow();
    if (top == nullptr) return;
    QPushButton* button = top->findChild<QPushButton*>("btnChooseFile_");
    std::fprintf(stderr, "window driver: choose button %s\n",
                 button != nullptr && button->isEnabled() ? "enabled" : "disabled");
    path_ = other_;
    watch_dialog_ = true;
    press(top, "btnChooseFile_");
    watch_dialog_ = false;
  }

  // Presses the add-row label (a click is its left button's release) and
  // enters the other code in the second row.
  void addRow() {
    QWidget* top = MainWindow();
    QWidget* add = top == nullptr ? nullptr : top->findChild<QWidget*>("lbAddProjection_");
    if (add == nullptr) return;
    std::fprintf(stderr, "window driver: pressing lbAddProjection_\n");
    ReleaseLeftButtonOn(add);
    auto* edit = top->findChild<QLineEdit*>("leLinkCode_1");
    if (edit != nullptr && !other_.isEmpty()) edit->setText(other_);
  }

  void press(QWidget* top, const char* name) {
    QPointer<QPushButton> button = top->findChild<QPushButton*>(name);
    std::fprintf(stderr, "window driver: pressing %s\n", name);
    if (button != nullptr) button->click();
  }

  void report(const char* step) {
    QWidget* top = MainWindow();
    QLabel* named = top == nullptr ? nullptr : top->findChild<QLabel*>("lbChooseFileInfo_");
    std::fprintf(stderr, "window driver: named document \"%s\"\n", named == nullptr ? "" : qPrintable(named->text()));
    QLabel* status = top == nullptr ? nullptr : top->findChild<QLabel*>("lbInfo_");
    std::fprintf(stderr, "window driver: after %s: status \"%s\"\n", step,
                 status == nullptr ? "" : qPrintable(status->text()));
    std::fprintf(stderr, "window driver: longest pause %lld ms, peak memory %ld kB\n", longest_pause_, PeakMemoryKb());
  }

  void tick() {
    const qint64 now = since_.elapsed();
    longest_pause_ = qMax(longest_pause_, now - last_tick_);
    last_tick_ = now;
    if (now - last_alive_ >= 250) {
      last_alive_ = now;
      std::fprintf(stderr, "window driver: alive, peak memory %ld kB\n", PeakMemoryKb());
      const QString page = DocumentPage();
      if (!page.isEmpty() && page != page_) {
        page_ = page;
        std::fprintf(stderr, "window driver: document page %s\n", qPrintable(page));
      }
      const QString title = DocumentView("title").toString();
      if (!title.isEmpty() && title != title_) {
        title_ = title;
        std::fprintf(stderr, "window driver: document title \"%s\", longest pause %lld ms\n", qPrintable(title),
                     longest_pause_);
      }
    }
    if (action_ == "startheld" && !held_ && QFile::exists(path_ + ".hold")) {
      held_ = true;
      std::fprintf(stderr, "window driver: holding the window's thread\n");
      QElapsedTimer held;
      held.start();
      while (!QFile::exists(path_ + ".release") && held.elapsed() < 60000) usleep(10 * 1000);
      std::fprintf(stderr, "window driver: let the window's thread go\n");
    }
    if (!watch_dialog_) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      if (action_ == "opendialog") {
        watch_dialog_ = false;
        std::fprintf(stderr, "window driver: the file dialog is open (modal widget %s)\n",
                     QApplication::activeModalWidget() == dialog ? "is the dialog" : "is not the dialog");
        return;
      }
      dialog->selectFile(path_);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
      watch_dialog_ = false;
      std::fprintf(stderr, "window driver: chose the document\n");
    }
  }

  // The address of the document window's page, without its query (its
  // view token); empty while it has none. The window's web view is read
  // through its properties.
  static QString DocumentPage() { return DocumentView("url").toUrl().toString(QUrl::RemoveQuery); }

  // A property of the document window's web view; invalid without one.
  static QVariant DocumentView(const char* property) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == "brightcast_qt_winClass") continue;
      for (QWidget* w : top->findChildren<QWidget*>()) {
        if (w->inherits("QWebView")) return w->property(property);
      }
    }
    return QVariant();
  }

  QString action_, path_, code_, other_, page_, title_;
  QTimer poll_, tick_;
  QTimer* go_ = nullptr;
  QElapsedTimer since_;
  qint64 last_tick_ = 0;
  qint64 last_alive_ = 0;
  qint64 longest_pause_ = 0;
  bool watch_dialog_ = false;
  bool held_ = false;
};

}  // namespace

class WindowDriverPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window_driver.json")

 public:
  QObject* create(const QString& key, const QString& params) override {
    if (key.toLower() == "beamoradocdriver") return new DocumentDriver(params);
    if (key.toLower() != "beamoradriver") return nullptr;
    return new WindowDriver(params);
  }
};

#include "window_driver_plugin.moc"
