// Demonstration driver (a test tool, not shipped): runs the real main window
// on the current display, optionally types a projection code and presses
// "Desktop Projection", keeps the projection running for a few seconds,
// saves screenshots of the window, then disconnects. With --choose it also
// shows a chosen document in document mode and the window's file dialog.
//
//   beamora_demo --locale en_US --shot-dir DIR [--choose FILE] [--code ABCDE | --box-ip IP] [--local-ip IP]
//                [--seconds 5] [--document FILE]
//
// Prints one line per step; exit status 0 when every requested step worked.
#include "app/brightcast_qt_win/brightcast_qt_win.h"
#include "app/no_stream_projection_dialog/no_stream_projection_dialog.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTranslator>
#include <sys/resource.h>

#include <cstdio>

#include "app/app_images/app_images.h"
#include "app/main/startup.h"
#include "app/settings/app_settings.h"
#include "app/value/app_value.h"
#include "kzpc/kzpc_utils/verf_code.h"

namespace {

// Keeps the window painting and its timers firing for `ms`, where a plain sleep would freeze the
// UI. The loop polls in slices of up to 50 ms, so it can overrun by a slice or by one slow event
// handler; with 0 it returns without handling any event.
void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// User plus system time in milliseconds: 1 s 250000 us of user and 50000 us of system time give
// 1000 + 300 = 1300.
double CpuMs(const rusage& r) {
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

// Scans the process status for its current resident size; "VmRSS:  51200 kB" gives 51200. The
// result is -1 when the file can't be opened or has no such line.
long ResidentKiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof(line), f)) {
    if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

bool Shot(QWidget* w, const QString& path) {
  // Lets pending layout and paint events settle before the widget is rendered into the picture.
  Pump(300);
  bool ok = w->grab().save(path, "PNG");
  std::printf("%s %s\n", ok ? "screenshot" : "screenshot FAILED", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  InitAppImagesResources();
  InitAppValueResources();
  QCommandLineParser parser;
  parser.addOption({"locale", "catalogue", "locale", "en_US"});
  parser.addOption({"shot-dir", "folder for the screenshots", "dir", "."});
  parser.addOption({"code", "projection code to start", "code"});
  parser.addOption({"box-ip", "start the projection code of this box address", "ip"});
  parser.addOption({"local-ip", "address announced to the box", "ip"});
  parser.addOption({"seconds", "how long to project", "n", "5"});
  parser.addOption({"document", "then project this document (services from the settings)", "path"});
  parser.addOption({"choose", "show this document chosen, and the file dialog", "path"});
  // On an unknown option or a missing value this prints the error and ends the process itself.
  parser.process(app);

  const QString locale = parser.value("locale");
  QTranslator translator;
  QTranslator qt_translator;
  LoadLocaleCatalogues(&translator, &qt_translator, locale);
  // Qt asks the translator installed last first, so the application's catalogue, installed next,
  // wins over Qt's own. Both are in place before the window is built and, declared earlier,
  // outlive it.
  app.installTranslator(&qt_translator);
  app.installTranslator(&translator);
  app.setApplicationName("beamora");
  QDir dir(parser.value("shot-dir"));

  BrightcastDialogOptions options;
  if (parser.isSet("local-ip")) {
    std::string ip = parser.value("local-ip").toStdString();
    options.session.local_ip = [ip] { return ip; };
  }
  options.history_file = dir.filePath("demo_history.log");
  options.doc = LoadAppSettings().doc;
  BrightcastDialog window(options, nullptr);
  window.show();
  window.raise();
  bool ok = Shot(&window, dir.filePath("main_window_" + locale + ".png"));

  if (parser.isSet("choose")) {
    QSlider* mode = window.findChild<QSlider*>("slProjectionMode_");
    mode->setValue(1);
    window.chooseDocument(parser.value("choose"));
    std::printf("document chosen: \"%s\"\n",
                window.findChild<QLabel*>("lbChooseFileInfo_")->text().toUtf8().constData());
    // Shot stands left of && so that the picture is still taken after an earlier failure; `ok`
    // stays false once it is false.
    ok = Shot(&window, dir.filePath("main_window_document_" + locale + ".png")) && ok;
    // The window's own file dialog, shot from inside its event loop and
    // then cancelled.
    bool shot = false;
    // The click below does not return while the dialog is open, so this timer, started beforehand,
    // has to find the dialog from within that loop.
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (dialog == nullptr || !dialog->isVisible()) continue;
        // Stopped before the shot: Shot handles events for 300 ms, in which a 50 ms timer would
        // enter this handler again.
        poll.stop();
        shot = Shot(dialog, dir.filePath("file_dialog_" + locale + ".png"));
        // Closes the dialog without a choice, which lets the click below return.
        dialog->reject();
        return;
      }
    });
    poll.start();
    window.findChild<QPushButton*>("btnChooseFile_")->click();
    // `shot` is still false when no visible file dialog turned up, and that counts as a failed
    // step.
    ok = shot && ok;
    // Leaves document mode again, as the code step below presses the normal projection button.
    mode->setValue(0);
  }

  QString code = parser.value("code");
  if (parser.isSet("box-ip")) {
    // Room for a five-character code and its terminating zero.
    char text[6] = {0};
    if (kzpc_utils::get_verf_code_from_ip(parser.value("box-ip").toLatin1().constData(), text) != 0) {
      std::printf("no projection code for %s\n", qPrintable(parser.value("box-ip")));
      return 1;
    }
    // The code derived from the address replaces one given with --code.
    code = QString::fromLatin1(text);
  }
  if (!code.isEmpty()) {
    std::printf("projection code %s\n", qPrintable(code));
    window.findChild<QLineEdit*>("leLinkCode_0")->setText(code);
    QPushButton* start = window.findChild<QPushButton*>("btnNormalProjection_");
    QElapsedTimer clock;
    rusage before{};
    // Counts this thread alone, so work done on other threads during the start is left out. A wall
    // time far above the CPU time means the UI thread was mostly waiting.
    getrusage(RUSAGE_THREAD, &before);
    clock.start();
    start->click();  // returns once the box answered or the wait ended
    qint64 waited_ms = clock.elapsed();
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    std::printf("start to state 2: %lld ms wall, UI thread CPU %.1f ms\n", static_cast<long long>(waited_ms),
                CpuMs(after) - CpuMs(before));
    std::printf("state after start: %s, button \"%s\"\n", getUIStateStr(window.uiState()),
                start->text().toUtf8().constData());
    bool projecting = window.uiState() == Pc_State_Server_Accept_Projection;
    ok = ok && projecting;
    window.raise();
    // Taken whether or not the box accepted, so a refused start is pictured too.
    ok = Shot(&window, dir.filePath("main_window_projecting_" + locale + ".png")) && ok;
    if (projecting) {
      // Text that is not a number converts to 0, which skips the wait.
      Pump(parser.value("seconds").toInt() * 1000);
      std::printf("resident memory while projecting: %ld KiB\n", ResidentKiB());
      // The same button that started the projection now ends it.
      start->click();
      std::printf("state after disconnect: %s\n", getUIStateStr(window.uiState()));
    }
  }
  // Types no code itself, so it depends on the block above having filled the field, and it comes
  // after that projection's disconnect.
  if (parser.isSet("document") && !code.isEmpty()) {
    window.findChild<QSlider*>("slProjectionMode_")->setValue(1);
    window.chooseDocument(parser.value("document"));
    std::printf("document chosen: \"%s\" / \"%s\"\n",
                window.findChild<QLabel*>("lbChooseFileInfo_")->text().toUtf8().constData(),
                window.findChild<QLabel*>("lbInfo_")->text().toUtf8().constData());
    window.findChild<QPushButton*>("btnNoStreamProjection_")->click();
    std::printf("state after document start: %s\n", getUIStateStr(window.uiState()));
    bool projecting = window.uiState() == Pc_State_Server_Accept_Projection;
    ok = ok && projecting;
    // The document window is touched only after an accepted start.
    if (projecting) {
      Pump(3000);  // the viewer page loads
      ok = Shot(window.documentWindow(), dir.filePath("document_window_" + locale + ".png")) && ok;
      window.documentWindow()->close();
      std::printf("state after closing the document window: %s\n", getUIStateStr(window.uiState()));
    }
  }
  std::fflush(stdout);
  return ok ? 0 : 1;
}
