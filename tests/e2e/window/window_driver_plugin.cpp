// A test tool loaded into the real client process as a Qt generic plugin
// (QT_QPA_GENERIC_PLUGINS=beamoradriver:<code>, its folder on QT_PLUGIN_PATH):
// once the main window shows, it enters <code> in the first code row and
// presses the desktop projection button, as a user would. When the press has
// run (the start with its wait for the box's answer) it writes what the window
// shows to standard error, then does nothing more:
//   window driver: after the start: button "<text>", status "<text>"
// It reaches the widgets by their object names; the client has no hook for
// it. Runs on the UI thread.
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QApplication>
#include <cstdio>

namespace {

class WindowDriver : public QObject {
 public:
  explicit WindowDriver(const QString& code) : code_(code) {
    connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start(50);
  }

 private:
  void poll() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() != "brightcast_qt_winClass" || !top->isVisible()) continue;
      auto* edit = top->findChild<QLineEdit*>("leLinkCode_0");
      QPointer<QPushButton> button = top->findChild<QPushButton*>("btnNormalProjection_");
      QPointer<QLabel> status = top->findChild<QLabel*>("lbInfo_");
      if (edit == nullptr || button == nullptr || status == nullptr) return;
      timer_.stop();
      edit->setText(code_);
      std::fprintf(stderr, "window driver: pressing the desktop projection button for %s\n", qPrintable(code_));
      button->click();  // runs the start, with its wait for the box's answer
      if (button != nullptr && status != nullptr) {
        std::fprintf(stderr, "window driver: after the start: button \"%s\", status \"%s\"\n",
                     qPrintable(button->text()), qPrintable(status->text()));
      }
      return;
    }
  }

  QString code_;
  QTimer timer_;
};

}  // namespace

class WindowDriverPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window_driver.json")

 public:
  QObject* create(const QString& key, const QString& params) override {
    if (key.toLower() != "beamoradriver") return nullptr;
    return new WindowDriver(params);
  }
};

#include "window_driver_plugin.moc"
