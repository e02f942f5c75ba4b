// The application's main window: one or two projection-code rows, the
// desktop/document switch, the document chooser, the start/Disconnect
// buttons and the status line; the projection flow and its UI states.
//
// Threading: everything runs on the UI thread except the five session
// callbacks (session thread), which only write ui_state_ (atomic), log, emit
// singalsOnStopProjection() (queued to the UI thread by the automatic
// connection), post a wake-up to the answer wait, hand the history to its
// writer at an accept (which returns at once) and call the document
// window's page operations (which post). The wait for a box's answer is a
// nested event loop that ends on that wake-up, on a precise timer or on the
// window's close; a start the window gives up on (no answer in time, or
// closed) is cancelled, or stopped when the boxes accepted meanwhile. The
// code history is written on a thread of its own (CodeHistoryWriter), which
// the window hands the codes to: at an accept (from the session thread that
// learns of it, so a quit from inside the start's wait keeps them) and at
// its destruction, which waits for what was handed to be written.
// Owns the session facade and the document-service client; the document
// window is a top-level window created once and deleted with this one.
// Every way the window ends (the close label, Escape and the dialog's
// reject/accept/done, a quit signal's or the display's close) runs
// closeEvent; none hides it behind that.
#ifndef APP_BRIGHTCAST_QT_WIN_BRIGHTCAST_QT_WIN_H_
#define APP_BRIGHTCAST_QT_WIN_BRIGHTCAST_QT_WIN_H_

// The session headers come before Qt's: their signal template has a member
// named emit, which Qt defines away as a macro.
#include "kzpc/session/ds/p2p_ds_client_session.h"
#include "kzpc/session/ds/p2p_ds_client_settings.h"

#include <QDialog>
#include <QFile>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "app/brightcast_qt_win/pc_state.h"
#include "app/settings/app_settings.h"

class ClickQLabel;
class CodeHistoryWriter;
class NoStreamProjectionDialog;
class P2PDsClientSessionProxy;
class QEventLoop;
class QCompleter;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class VdxClientProxy;

// What the window takes from its surroundings; the defaults are the product's.
struct BrightcastDialogOptions {
  P2PDsClientSessionOptions session;
  DocServiceSettings doc;
  // Empty: "qz_linkcode_history.log" in the shared folder.
  QString history_file;
  // The wait for the boxes' answer after a start.
  int answer_wait_ms = 3999;
};

class BrightcastDialog : public QDialog, public IP2PDsClientSessionCb {
  Q_OBJECT

 public:
  explicit BrightcastDialog(QWidget* parent = nullptr);
  BrightcastDialog(const BrightcastDialogOptions& options, QWidget* parent);
  ~BrightcastDialog() override;

  int uiState() const { return ui_state_.load(); }
  int linkNum() const { return link_num_; }
  const QStringList& linkCodeHistory() const { return link_code_history_; }
  QCompleter* completer() const { return completer_; }
  NoStreamProjectionDialog* documentWindow() const { return no_stream_projeciton_dialog; }
  // Steps 3 to 8 of the document choice for a path the file dialog returned.
  // Refused (nothing changes) while a call on the chosen document runs: a
  // choice's upload or a start, which wait in nested event loops; the choose
  // button is disabled meanwhile.
  void chooseDocument(const QString& path);
  // Projection start for the given mode (the start buttons call it).
  // Refused ("projection is staring") while a start runs, to the end of its
  // wait for the boxes' answer.
  void startProjection(ProjectionMode mode);
  // The session's cancel, for a quit the UI thread cannot act on: each box
  // that was sent a start request is told to stop and a capture ends. Any
  // thread; touches no widget and no UI state, and must not meet the
  // window's destruction.
  void cancelProjectionFromAnyThread();

  // The dialog's own ways out, reject() (which Escape runs), accept() and
  // done(), take the close's path: close(), so closeEvent stops a running
  // projection or gives up a start's wait, and the application ends as on
  // the close label. `result` is kept as the dialog's result.
  void done(int result) override;

  // IP2PDsClientSessionCb (session thread).
  void onAcceptProjection() override;
  void onRejectProjection(int reason) override;
  void onPeerBusy() override;
  void onStopProjection() override;
  void onNoStreamProjectionCommandResponse(ProjectionCommand command) override;

 signals:
  void singalsOnStopProjection();

 public slots:
  void onStartOrStopProjectionButtonClicked();
  void onStartOrStopProjectionInNoStreamButtonClicked();
  void stopProjectionByUIThread();
  void onProjecionModeChangeClicked(int value);
  void onAddProjectionClicked();
  void onDeleteProjectionClicked();
  void onOpenNoStreamDialog();
  void closeNoStreamProjectionDialog();
  void onUploadFileProgress(int percent);
  void onCreateVcControlDialog();
  // Ends the answer wait once the state has left "init" (UI thread).
  void onAnswerWaitWake();

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  // Never hands the event on to QDialog::closeEvent: its reject() would come
  // back through done() while this close runs, and it then refuses the close.
  void closeEvent(QCloseEvent* event) override;

 private:
  void construct(const BrightcastDialogOptions& options);
  void createTopBar();
  void createCenter();
  QLineEdit* createInputQLineEdit();
  QGroupBox* createInputQGroupBox(QLineEdit* input);
  void showInfo(const char* text);
  void showChooseFileInfo(const char* text);
  void setStartProjectionUiHidenState(bool hide);
  void reLayoutInputArea();
  void readHistory();
  // Hands the history's codes to its writer; returns at once.
  void writeHistory();
  void useHistoryInCompleter();
  // Adds the first `count` of `codes`, which the boxes accepted, to the
  // history's list and the completer (the writer has them already).
  void keepAcceptedCodes(const std::string* codes, int count);
  // A start's accept hands the history with the start's codes to the
  // writer where it is learned (handOverAcceptedCodes, session thread).
  // armAcceptHandOff before the start is sent, endAcceptHandOff once its
  // wait has ended (or it failed): true when an accept handed them over.
  void armAcceptHandOff(const std::string* codes, int count);
  bool endAcceptHandOff();
  void handOverAcceptedCodes();
  // A document of 15 MiB or more, which is not uploaded.
  static bool documentTooLarge(const QString& path);

  bool checkLinkCodeVaild(const std::string& code);
  bool sameBox(const std::string& a, const std::string& b);
  void startProjectionFailed(const char* message);
  void startProjectionSuccess();
  void changeState(int state);
  // Posts onAnswerWaitWake to the UI thread; any thread.
  void wakeAnswerWait();

  // Marks a call on the chosen document (a choice's upload, a start) for
  // its length. A choice made inside one would be overwritten by its result
  // or name another document than the one it sends, and its upload would
  // hold a start's wait for the boxes' answer; so none is taken meanwhile.
  class DocumentCall {
   public:
    explicit DocumentCall(BrightcastDialog* window);
    ~DocumentCall();
    DocumentCall(const DocumentCall&) = delete;
    DocumentCall& operator=(const DocumentCall&) = delete;

   private:
    BrightcastDialog* const window_;
  };
  bool documentCallRunning() const { return document_calls_ > 0; }

  bool dragging_ = false;
  QPoint drag_last_global_;
  P2PDsClientSessionProxy* session_proxy_ = nullptr;
  NoStreamProjectionDialog* no_stream_projeciton_dialog = nullptr;
  VdxClientProxy* vdx_client_proxy_ = nullptr;
  std::atomic<int> ui_state_{Pc_State_Idle};
  int projection_mode_ = ProjectionMode_Stream;
  int link_num_ = 1;
  QString doc_path_ = ".";
  QByteArray file_id_;
  int document_calls_ = 0;  // DocumentCall objects alive (nested calls count each)
  QStringList link_code_history_;
  QCompleter* completer_ = nullptr;
  QFile link_code_history_file_;
  // None without a history file. Set on the UI thread at construction,
  // moved out under accept_mutex_ at destruction.
  std::unique_ptr<CodeHistoryWriter> history_writer_;
  std::mutex accept_mutex_;       // guards the three below and history_writer_'s going
  bool accept_armed_ = false;     // a start's answer may come
  bool accept_handed_ = false;    // an accept handed accept_codes_ over
  QStringList accept_codes_;      // the history with the start's codes
  int answer_wait_ms_ = 3999;
  QEventLoop* answer_loop_ = nullptr;  // the running answer wait (UI thread only)
  bool answer_wait_abandoned_ = false;  // the window closed during that wait
  QDialog* vc_control_dialog_ = nullptr;  // never attached by this window

  QLabel* lbHead_ = nullptr;
  QLabel* lbTitle_ = nullptr;
  QLabel* lbLine1_ = nullptr;
  QLabel* lbMinimizeDialog_ = nullptr;
  QLabel* lbLine2_ = nullptr;
  QLabel* lbCloseDialog_ = nullptr;
  ClickQLabel* lbAddProjection_ = nullptr;
  ClickQLabel* lbDeleteProjection_ = nullptr;
  ClickQLabel* lbLogo_ = nullptr;
  QLabel* lbAppName_ = nullptr;
  QLabel* lbNormal_ = nullptr;
  QSlider* slProjectionMode_ = nullptr;
  QLabel* lbNoStream_ = nullptr;
  QLineEdit* leLinkCode_[2] = {nullptr, nullptr};
  QGroupBox* gbLinkCode_[2] = {nullptr, nullptr};
  QPushButton* btnNormalProjection_ = nullptr;
  QPushButton* btnChooseFile_ = nullptr;
  QPushButton* btnNoStreamProjection_ = nullptr;
  QLabel* lbInfo_ = nullptr;
  QLabel* lbChooseFileInfo_ = nullptr;
};

// Display text of a chosen document: its file name; when the part before the
// last dot is longer than 20 characters (a surrogate pair counts as one),
// that part's first 21 characters and "...".
QString DocumentDisplayName(const QString& path);

#endif  // APP_BRIGHTCAST_QT_WIN_BRIGHTCAST_QT_WIN_H_
