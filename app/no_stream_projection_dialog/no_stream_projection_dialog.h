// The document window: shows the local viewer page in a WebView, sends page
// commands to the boxes through the session facade (at most one per 600 ms,
// and only once a load has finished), and turns the local page by posting
// Down/Up keys to the view.
//
// Lives on the UI thread; nextPage()/prePage() may be called from any thread
// (the session thread calls them when a box confirms a command). The facade
// is not owned and must outlive the window. Emits closeDialog() at every close.
#ifndef APP_NO_STREAM_PROJECTION_DIALOG_NO_STREAM_PROJECTION_DIALOG_H_
#define APP_NO_STREAM_PROJECTION_DIALOG_NO_STREAM_PROJECTION_DIALOG_H_

#include <stdint.h>

#include <QByteArray>
#include <QDialog>
#include <QPoint>
#include <functional>

class P2PDsClientSessionProxy;
class QPushButton;
class WebView;

class NoStreamProjectionDialog : public QDialog {
  Q_OBJECT

 public:
  // `clock_ms`: wall clock in ms since the epoch for the command interval;
  // empty means the system clock.
  explicit NoStreamProjectionDialog(QWidget* parent = nullptr, std::function<int64_t()> clock_ms = {});
  ~NoStreamProjectionDialog() override;

  // Longest viewer link the window loads: four times the 64 KiB a view
  // token may have, room for its percent-encoding. Real links are a few
  // hundred bytes (servers take request lines of 8 KiB to a few MiB). The
  // web engine's handling of a link holds the window for a time that grows
  // with its length (a 4 MiB link, which a 4 MiB answer of the services can
  // hold, over a second); at this bound it is well under 0.1 s.
  static constexpr int kMaxLocalUrlBytes = 256 << 10;

  void setP2PDsClientSessionProxy(P2PDsClientSessionProxy* proxy) { session_proxy_ = proxy; }
  // UTF-8 text of the local viewer URL; prepares the view and starts loading
  // the whole link. A link longer than kMaxLocalUrlBytes is refused ("viewer
  // link too long"): nothing changes and nothing loads. The page fetches
  // through a BoundedNetworkAccessManager (bounded_network_access.h).
  void setFileUrl(const QByteArray& url);

  WebView* viewForTesting() const { return view_; }

 Q_SIGNALS:
  void closeDialog();

 public Q_SLOTS:
  void onPrePage();
  void onNextPage();
  void onShowComments();
  void nextPage();
  void prePage();

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;

 private:
  void sendCommand(int command, const char* name);  // a ProjectionCommand
  void postKey(int key);

  const std::function<int64_t()> clock_ms_;
  WebView* view_ = nullptr;
  QPushButton* pre_button_ = nullptr;
  QPushButton* next_button_ = nullptr;
  QPushButton* comment_button_ = nullptr;
  QPushButton* local_pre_button_ = nullptr;
  QPushButton* local_next_button_ = nullptr;
  P2PDsClientSessionProxy* session_proxy_ = nullptr;
  QByteArray file_url_;
  int64_t last_command_ms_ = 0;
  uint64_t pre_pressed_timestamp = 0;
  bool dragging_ = false;
  QPoint drag_last_global_;
};

#endif  // APP_NO_STREAM_PROJECTION_DIALOG_NO_STREAM_PROJECTION_DIALOG_H_
