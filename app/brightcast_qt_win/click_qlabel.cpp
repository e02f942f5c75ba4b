#include "app/brightcast_qt_win/click_qlabel.h"

#include <QMouseEvent>

ClickQLabel::~ClickQLabel() = default;

void ClickQLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Not passed on to QLabel.
  if (event->button() == Qt::LeftButton) emit clicked();
}
