// Ends the application's event loops once the main window has been closed,
// whatever other top-level windows are still open (a message box the update
// check left, for one): Qt quits by itself only when the last window closes.
//
// Watches `window` for its close event and, once that event has been handled
// and the window is hidden, calls QCoreApplication::quit(), which also ends a
// nested loop that was running. `window` must outlive this object. UI thread.
#ifndef APP_MAIN_QUIT_WITH_WINDOW_H_
#define APP_MAIN_QUIT_WITH_WINDOW_H_

#include <QObject>
#include <QPointer>
#include <QWidget>

class QuitWithWindow : public QObject {
 public:
  explicit QuitWithWindow(QWidget* window);
  ~QuitWithWindow() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
};

#endif  // APP_MAIN_QUIT_WITH_WINDOW_H_
