// The main window's projection flow: starting a projection from the code
// rows (desktop or document), waiting for the box's answer in a nested event
// loop, stopping, and the session callbacks that move the UI state. The
// window's layout and its other events are in brightcast_qt_win.cpp.
#include "app/brightcast_qt_win/brightcast_qt_win.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/brightcast_qt_win/button_styles.h"
#include "app/brightcast_qt_win/code_history_writer.h"
#include "app/log4z/app_log.h"
#include "app/no_stream_projection_dialog/no_stream_projection_dialog.h"
#include "app/vdx_client_proxy/vdx_client_proxy.h"
#include "kzpc/session/ds/p2p_ds_client_session_proxy.h"

const char* getUIStateStr(int state) {
  switch (state) {
    case Pc_State_Idle:
      return "Pc_State_Idle";
    case Pc_State_Init:
      return "Pc_State_Init";
    case Pc_State_Server_Accept_Projection:
      return "Pc_State_Server_Accept_Projection";
    case Pc_State_Server_Reject_Projection:
      return "Pc_State_Server_Reject_Projection";
    case Pc_State_Server_Stop_Projection:
      return "Pc_State_Server_Stop_Projection";
    case Pc_State_Server_Busy:
      return "Pc_State_Server_Busy";
    default:
      return "UnKnown_State";
  }
}

void BrightcastDialog::onStartOrStopProjectionButtonClicked() {
  APP_LOG_DEBUG("onStartOrStopProjectionButtonClicked");
  if (ui_state_ == Pc_State_Server_Accept_Projection) {
    emit singalsOnStopProjection();
  } else {
    startProjection(ProjectionMode_Stream);
  }
}

void BrightcastDialog::onStartOrStopProjectionInNoStreamButtonClicked() {
  APP_LOG_DEBUG("onStartOrStopProjectionInNoStreamButtonClicked");
  if (ui_state_ == Pc_State_Server_Accept_Projection) {
    emit singalsOnStopProjection();
  } else {
    startProjection(ProjectionMode_NoStream);
  }
}

bool BrightcastDialog::checkLinkCodeVaild(const std::string& code) {
  APP_LOG_DEBUG("checkLinkCodeVaild");
  APP_LOG_DEBUG("%s", code.c_str());
  if (code.size() != 5) {
    APP_LOG_WARN("remote server code len is not 5");
    startProjectionFailed("STRING_PROJECTION_VERFCODE_FORMAT_WRONG");
    return false;
  }
  return true;
}

// Codes differing only in letter case, or decoding to the same address, name
// the same box: a projection to it twice would start it twice.
bool BrightcastDialog::sameBox(const std::string& a, const std::string& b) {
  if (QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0) return true;
  char ip_a[16] = {0};
  char ip_b[16] = {0};
  if (session_proxy_->getIpFromVerfCode(a.c_str(), ip_a) != 0) return false;
  if (session_proxy_->getIpFromVerfCode(b.c_str(), ip_b) != 0) return false;
  return std::strcmp(ip_a, ip_b) == 0;
}

void BrightcastDialog::startProjection(ProjectionMode mode) {
  APP_LOG_DEBUG("startProjection");
  // A start runs until its wait for the answer has ended, also once an
  // answer has moved the state on and the wake-up is still queued: a press
  // handled in between would run a second start inside the first's wait.
  if (ui_state_ == Pc_State_Init || answer_loop_ != nullptr) {
    APP_LOG_WARN("projection is staring");
    return;
  }
  // The rows, their codes and their count as the start begins are the
  // start's to its end: rows added, removed or filled during its nested
  // waits count from the next start.
  const int link_num = link_num_;
  std::string codes[2];
  for (int k = 0; k < link_num; ++k) {
    codes[k] = leLinkCode_[k]->text().toUtf8().toStdString();
    if (!checkLinkCodeVaild(codes[k])) return;
    if (k >= 1 && sameBox(codes[k], codes[k - 1])) {
      APP_LOG_WARN("projection code is the same");
      startProjectionFailed("STRING_PROJECTION_VERFCODE_SAME");
      return;
    }
  }
  DocumentCall call(this);
  ui_state_ = Pc_State_Init;
  showInfo("STRING_IS_UNDER_CONNECTING");

  P2PDsClientSettings settings;
  std::memset(settings.file_url, 0, sizeof(settings.file_url));
  std::memset(settings.file_suffix, 0, sizeof(settings.file_suffix));
  for (int k = 0; k < link_num; ++k) settings.verf_code[k] = codes[k];

  if (mode == ProjectionMode_NoStream) {
    if (!QFileInfo(doc_path_).isFile()) {
      APP_LOG_WARN("no choose file");
      showInfo("STRING_NO_CHOOSE_FILE");
      ui_state_ = Pc_State_Idle;
      return;
    }
    if (file_id_.isEmpty()) {
      // The limit holds for what each start uploads, not only at the choice:
      // the document may have grown since.
      if (documentTooLarge(doc_path_)) {
        APP_LOG_WARN("document too large");
        ui_state_ = Pc_State_Idle;
        showInfo("STRING_DOCUMENT_SIZE_TOO_LARGE");
        return;
      }
      file_id_ = vdx_client_proxy_->getFileIdByFilePath(doc_path_.toUtf8());
      if (file_id_.isEmpty()) {
        APP_LOG_WARN("file id is null");
        ui_state_ = Pc_State_Idle;
        // A document that grew past the limit before its upload was not
        // sent: told as such.
        showInfo(documentTooLarge(doc_path_) ? "STRING_DOCUMENT_SIZE_TOO_LARGE" : "STRING_PROCESS_FILE_FAILED");
        return;
      }
    }
    QList<QByteArray> links = vdx_client_proxy_->getUrlByFileId(file_id_, doc_path_.toUtf8(), link_num + 1);
    // The local window loads its link whole, up to its bound; a box takes a
    // link of at most 499 bytes, and a cut one would open the wrong page:
    // a link that does not fit fails the start.
    bool links_fit = links.size() >= link_num + 1;
    if (links_fit) {
      links_fit = links[0].size() <= NoStreamProjectionDialog::kMaxLocalUrlBytes;
      for (int k = 1; links_fit && k <= link_num; ++k) {
        links_fit = links[k].size() < static_cast<int>(sizeof(settings.file_url[0]));
      }
      if (!links_fit) APP_LOG_DEBUG("viewer link too long");
    }
    if (!links_fit) {
      APP_LOG_WARN("get file url failed");
      ui_state_ = Pc_State_Idle;
      showInfo("STRING_TRANSFER_FILE_FAILED");
      return;
    }
    QByteArray suffix = QFileInfo(doc_path_).suffix().toUtf8();
    std::snprintf(settings.file_suffix, sizeof(settings.file_suffix), "%s", suffix.constData());
    no_stream_projeciton_dialog->setFileUrl(links[0]);
    for (int k = 0; k < link_num; ++k) {
      std::snprintf(settings.file_url[k], sizeof(settings.file_url[k]), "%s", links[k + 1].constData());
    }
    file_id_.clear();
  }

  settings.projection_mode = mode;
  settings.link_num = link_num;
  settings.video_quality = 0;

  armAcceptHandOff(codes, link_num);
  if (session_proxy_->startProjection(settings) != 0) {
    endAcceptHandOff();
    startProjectionFailed("STRING_PROJECTION_FAIED");
    char line[2048];
    std::snprintf(line, sizeof(line), "startProjection failed ( %s ) : %d", __FILE__, __LINE__);
    ILog4zManager::GetInstance()->PushLog(LOG4Z_MAIN_LOGGER_ID, LOG_LEVEL_WARN, line);
    ui_state_ = Pc_State_Idle;
    return;
  }

  // The callbacks change the state on the session thread; the window keeps
  // handling its events meanwhile. The wait sleeps in a nested event loop
  // that a callback's wake-up or a precise timer (more than answer_wait_ms_
  // after the start) ends; the state read after the loop decides.
  if (ui_state_ == Pc_State_Init) {
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(answer_wait_ms_ + 1);
    answer_loop_ = &loop;
    answer_wait_abandoned_ = false;
    // A wake-up posted before this point is still in the queue and ends the
    // loop at once.
    if (ui_state_ == Pc_State_Init) loop.exec();
    answer_loop_ = nullptr;
  }
  int state = ui_state_;
  // Codes a box accepted went to the history where the accept was learned,
  // however this start ends; the window's list and completer follow. Read
  // after the state: an accept seen there was handed over before it.
  if (endAcceptHandOff()) keepAcceptedCodes(codes, link_num);

  // The window closed (or the application is quitting) during the wait: a
  // projection the boxes accepted meanwhile ends at once, as the close of a
  // projecting window ends it; without an accept the start is cancelled
  // below, which also stops an accept the session takes in between.
  if (answer_wait_abandoned_ && state == Pc_State_Server_Accept_Projection) {
    answer_wait_abandoned_ = false;
    emit singalsOnStopProjection();
    return;
  }
  answer_wait_abandoned_ = false;

  switch (state) {
    case Pc_State_Init:
      startProjectionFailed("STRING_PROJECTION_FAILED_NO_TV_FOUND");
      ui_state_ = Pc_State_Idle;
      break;
    case Pc_State_Server_Accept_Projection:
      if (mode == ProjectionMode_NoStream) {
        no_stream_projeciton_dialog->showMaximized();
        no_stream_projeciton_dialog->grabKeyboard();
      }
      startProjectionSuccess();
      break;
    case Pc_State_Server_Reject_Projection:
      startProjectionFailed("STRING_PROJECTION_FAILED_TV_REJECTION");
      ui_state_ = Pc_State_Idle;
      break;
    case Pc_State_Server_Stop_Projection:
      emit singalsOnStopProjection();
      ui_state_ = Pc_State_Idle;
      break;
    case Pc_State_Server_Busy:
      startProjectionFailed("STRING_PROJECTION_FAILED_TV_BUSY");
      ui_state_ = Pc_State_Idle;
      break;
    default:
      ui_state_ = Pc_State_Idle;
      break;
  }
}

void BrightcastDialog::startProjectionFailed(const char* message) {
  APP_LOG_DEBUG("startProjectionFailed");
  showInfo(message);
  session_proxy_->cancelProjection();
}

void BrightcastDialog::cancelProjectionFromAnyThread() {
  APP_LOG_DEBUG("cancelProjectionFromAnyThread");
  session_proxy_->cancelProjection();
}

void BrightcastDialog::startProjectionSuccess() {
  APP_LOG_DEBUG("startProjectionSuccess");
  btnNormalProjection_->setText(tr("STRING_STOP_PROJECTION"));
  btnNormalProjection_->setStyleSheet(kButtonProjectingStyle);
  lbInfo_->clear();
  setStartProjectionUiHidenState(true);
  btnNormalProjection_->show();
  lower();
}

void BrightcastDialog::changeState(int state) {
  APP_LOG_DEBUG("change state from %s to %s", getUIStateStr(ui_state_), getUIStateStr(state));
  ui_state_ = state;
  wakeAnswerWait();
}

void BrightcastDialog::wakeAnswerWait() {
  QMetaObject::invokeMethod(this, "onAnswerWaitWake", Qt::QueuedConnection);
}

void BrightcastDialog::onAnswerWaitWake() {
  if (answer_loop_ != nullptr && ui_state_ != Pc_State_Init) answer_loop_->quit();
}

void BrightcastDialog::stopProjectionByUIThread() {
  APP_LOG_DEBUG("stop projection by ui thread");
  session_proxy_->stopProjection();
  btnNormalProjection_->setText(tr("STRING_NORMAL_PROJECTION"));
  setStartProjectionUiHidenState(false);
  onProjecionModeChangeClicked(projection_mode_);
  btnNormalProjection_->setStyleSheet(kButtonIdleStyle);
  ui_state_ = Pc_State_Idle;
  wakeAnswerWait();  // a stop inside the answer wait ends it
  no_stream_projeciton_dialog->releaseKeyboard();
  no_stream_projeciton_dialog->close();
}

void BrightcastDialog::closeNoStreamProjectionDialog() {
  APP_LOG_DEBUG("closeNoStreamProjectionDialog");
  emit singalsOnStopProjection();
}

void BrightcastDialog::onUploadFileProgress(int percent) {
  if (percent == 100) return;
  lbInfo_->setText(tr("STRING_DOCUMENT_IS_UNDER_PROCESS") + QString::number(percent) + "%");
  lbInfo_->repaint();
}

void BrightcastDialog::keepAcceptedCodes(const std::string* codes, int count) {
  for (int k = 0; k < count; ++k) {
    QString code = QString::fromStdString(codes[k]);
    if (!link_code_history_.contains(code, Qt::CaseSensitive)) link_code_history_.append(code);
  }
  useHistoryInCompleter();
}

void BrightcastDialog::armAcceptHandOff(const std::string* codes, int count) {
  QStringList with_codes = link_code_history_;
  for (int k = 0; k < count; ++k) {
    const QString code = QString::fromStdString(codes[k]);
    if (!with_codes.contains(code, Qt::CaseSensitive)) with_codes.append(code);
  }
  std::lock_guard<std::mutex> lock(accept_mutex_);
  accept_armed_ = true;
  accept_handed_ = false;
  accept_codes_ = with_codes;
}

bool BrightcastDialog::endAcceptHandOff() {
  std::lock_guard<std::mutex> lock(accept_mutex_);
  accept_armed_ = false;
  accept_codes_.clear();
  const bool handed = accept_handed_;
  accept_handed_ = false;
  return handed;
}

void BrightcastDialog::handOverAcceptedCodes() {
  std::lock_guard<std::mutex> lock(accept_mutex_);
  if (!accept_armed_ || accept_handed_) return;
  accept_handed_ = true;
  // Written now (on the history's thread) as well as at exit: a quit that
  // does not get as far as the window's destruction, or leaves from inside
  // the start's wait, keeps the codes the boxes accepted. Keep() returns at
  // once.
  if (history_writer_) history_writer_->Keep(accept_codes_);
}

// QDialog's own done() hides the window without a close event: Escape in a
// projecting window would end the application with no stop request to the
// boxes, or, in Document mode, leave the client running behind a hidden
// window. Every way out is the close's. A done() while a close runs (from
// inside closeEvent) finds close() returning at once; that close goes on.
void BrightcastDialog::done(int result) {
  setResult(result);
  close();
}

void BrightcastDialog::closeEvent(QCloseEvent* event) {
  if (ui_state_ == Pc_State_Server_Accept_Projection) {
    emit singalsOnStopProjection();
  } else if (answer_loop_ != nullptr) {
    // A start waits for the boxes' answer: it is given up, and the wait ends.
    answer_wait_abandoned_ = true;
    answer_loop_->quit();
  }
  event->accept();
}

// ---- Session callbacks (session thread; no widget is touched) ----

void BrightcastDialog::onAcceptProjection() {
  APP_LOG_DEBUG("onAcceptStartProjection");
  handOverAcceptedCodes();
  changeState(Pc_State_Server_Accept_Projection);
}

void BrightcastDialog::onRejectProjection(int reason) {
  APP_LOG_DEBUG("onRejectProjection");
  APP_LOG_DEBUG("%d", reason);
  ui_state_ = Pc_State_Server_Reject_Projection;
  wakeAnswerWait();
}

void BrightcastDialog::onPeerBusy() {
  APP_LOG_DEBUG("onPeerBusy");
  ui_state_ = Pc_State_Server_Busy;
  wakeAnswerWait();
}

void BrightcastDialog::onStopProjection() {
  APP_LOG_DEBUG("onStopProjectionRequest");
  ui_state_ = Pc_State_Server_Stop_Projection;
  wakeAnswerWait();
  emit singalsOnStopProjection();
}

void BrightcastDialog::onNoStreamProjectionCommandResponse(ProjectionCommand command) {
  APP_LOG_DEBUG("onNoStreamProjectionCommandResponse");
  if (!no_stream_projeciton_dialog) {
    APP_LOG_DEBUG("no_stream_projeciton_dialog is null");
    return;
  }
  if (command == ProjectionCommand_Next) {
    no_stream_projeciton_dialog->nextPage();
  } else if (command == ProjectionCommand_Pre) {
    no_stream_projeciton_dialog->prePage();
  }
}
