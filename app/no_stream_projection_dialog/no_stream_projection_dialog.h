// The document window: shows the local viewer page in a WebView, sends page
// commands to the boxes through the session facade (at most one per 600 ms,
// and only once a load has finished), and turns the local page by posting
// Down/Up keys to the view.
//
// While it shows a page (from setFileUrl to its close) it watches the
// client's memory, between the page's scripts: a page whose growth takes it
// past kMaxClientMemoryBytes is replaced as a failed load is (the blank page,
// "page memory too large: " and the page's path), which ends its scripts.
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
class QTimer;
class WebView;

class NoStreamProjectionDialog : public QDialog {
  Q_OBJECT

 public:
  // `clock_ms`: wall clock in ms since the epoch for the command interval;
  // empty means the system clock. `memory_bytes`: the client's memory for
  // the page's bound; empty means the process's (client_memory.h).
  explicit NoStreamProjectionDialog(QWidget* parent = nullptr, std::function<int64_t()> clock_ms = {},
                                    std::function<int64_t()> memory_bytes = {});
  ~NoStreamProjectionDialog() override;

  // The client's memory (resident and swapped) past which the page is
  // stopped. With a viewer page the client holds far less: about 140 MB with
  // the document services' stand-in page, 210 MB with its page of a 15 MiB
  // slide picture and a 10 MiB script, and 950 MB at its peak with a deck of
  // 150 slides, each a 1920 x 1080 JPEG picture (15.5 MB of pictures, within
  // the largest document the client takes), shown one by one or laid out at
  // once. Three times that leaves room for richer pages and still stops a
  // page that keeps growing (gigabytes in seconds) well before it takes the
  // machine's memory.
  static constexpr int64_t kMaxClientMemoryBytes = int64_t{3} << 30;
  // How often the memory is looked at while a page shows: a page growing by
  // 400 MB a second passes the bound by some 40 MB before it is stopped.
  static constexpr int kMemoryWatchMs = 100;

  // Longest viewer link the window loads: four times the 64 KiB a view
  // token may have, room for its percent-encoding. Real links are a few
  // hundred bytes (servers take request lines of 8 KiB to a few MiB). The
  // web engine's handling of a link holds the window for a time that grows
  // with its length (a 4 MiB link, which a 4 MiB answer of the services can
  // hold, over a second); at this bound it is well under 0.1 s.
  static constexpr int kMaxLocalUrlBytes = 256 << 10;

  void setP2PDsClientSessionProxy(P2PDsClientSessionProxy* proxy) { session_proxy_ = proxy; }
  // UTF-8 text of the local viewer URL; prepares the view and loads the
  // whole link, at once when the web engine's media set-up
  // (app/media_warm_up) has ended, else from the event loop once it has
  // (started here if it had not); the last link given is the one loaded,
  // unless the window closes first. A link longer than kMaxLocalUrlBytes is
  // refused ("viewer link too long"): nothing changes and nothing loads. The
  // page fetches through a BoundedNetworkAccessManager
  // (bounded_network_access.h).
  void setFileUrl(const QByteArray& url);

  WebView* viewForTesting() const { return view_; }

 Q_SIGNALS:
  void closeDialog();

 public Q_SLOTS:
  void onPrePage();
  void onNextPage();
  // Runs the page's "vdx_showOrHideNotes()" at any time, loaded or not, but
  // not before the media set-up has ended (no viewer page can be here then):
  // "web view is not ready".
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
  void checkPageMemory();
  void loadFileUrl();

  const std::function<int64_t()> clock_ms_;
  const std::function<int64_t()> memory_bytes_;
  QTimer* memory_watch_ = nullptr;  // runs while a page shows
  WebView* view_ = nullptr;
  QPushButton* pre_button_ = nullptr;
  QPushButton* next_button_ = nullptr;
  QPushButton* comment_button_ = nullptr;
  QPushButton* local_pre_button_ = nullptr;
  QPushButton* local_next_button_ = nullptr;
  P2PDsClientSessionProxy* session_proxy_ = nullptr;
  QByteArray file_url_;
  bool load_pending_ = false;       // file_url_ is still to load
  bool waiting_for_media_ = false;  // told when the media set-up has ended
  int64_t last_command_ms_ = 0;
  uint64_t pre_pressed_timestamp = 0;
  bool dragging_ = false;
  QPoint drag_last_global_;
};

#endif  // APP_NO_STREAM_PROJECTION_DIALOG_NO_STREAM_PROJECTION_DIALOG_H_
