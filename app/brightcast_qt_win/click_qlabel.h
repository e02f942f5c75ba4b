// A label that emits clicked() when the left mouse button is released over
// it. UI thread only.
#ifndef APP_BRIGHTCAST_QT_WIN_CLICK_QLABEL_H_
#define APP_BRIGHTCAST_QT_WIN_CLICK_QLABEL_H_

#include <QLabel>

class ClickQLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ClickQLabel(QWidget* parent = nullptr) : QLabel(parent) {}
  ~ClickQLabel() override;

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

#endif  // APP_BRIGHTCAST_QT_WIN_CLICK_QLABEL_H_
