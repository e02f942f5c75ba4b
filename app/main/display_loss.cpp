#include "app/main/display_loss.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QtGlobal>

namespace {

QtMessageHandler g_previous = nullptr;
// Set once by Watch() and kept for the rest of the process.
std::function<void()>* g_on_loss = nullptr;
bool g_taken = false;  // UI thread only

bool OnUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (g_previous != nullptr) g_previous(type, context, text);
  if (type != QtWarningMsg || !text.startsWith(QLatin1String("The X11 connection broke"))) return;
  // Another thread's report of it (through Xlib) is followed by the UI
  // thread's own.
  if (g_on_loss == nullptr || !OnUiThread() || g_taken) return;
  g_taken = true;
  (*g_on_loss)();
}

}  // namespace

void DisplayLoss::Watch(std::function<void()> on_loss) {
  Q_ASSERT(g_on_loss == nullptr);
  g_on_loss = new std::function<void()>(std::move(on_loss));
  g_previous = qInstallMessageHandler(&OnMessage);
}
