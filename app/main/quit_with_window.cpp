#include "app/main/quit_with_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

QuitWithWindow::QuitWithWindow(QWidget* window) : window_(window) { window->installEventFilter(this); }

QuitWithWindow::~QuitWithWindow() {
  if (window_) window_->removeEventFilter(this);
}

bool QuitWithWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Close) {
    // The window's own handler decides on the close; look once it has run.
    QTimer::singleShot(0, this, [this] {
      if (window_ && !window_->isVisible()) QCoreApplication::quit();
    });
  }
  return false;
}
