/*
 * Collects four short texts in a fixed-size window and hands them to a conference session. Start
 * copies them into fixed arrays and calls the session only when all of them fit; stop and closing
 * the window both end the conference. While session_proxy_ is null, as the constructor leaves it,
 * none of these reaches a session. Separately, the mouse handlers drag the window, sharing a flag
 * and the last pointer position between press, move and release.
 */
#include "app/vc_control/vc_control_dialog.h"
#include "kzpc/session/ds/p2p_ds_client_session_proxy.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <cstring>

#include "app/log4z/app_log.h"

namespace {

const Qt::WindowFlags kFlags = Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint;

// The row, label and edit have no parent yet. Adding the row to the grid and setting the grid on
// the dialog gives them one, and the dialog then deletes them.
QHBoxLayout* Row(const char* label, QLineEdit* edit) {
  QHBoxLayout* row = new QHBoxLayout;
  row->addWidget(new QLabel(QString::fromUtf8(label)));
  row->addWidget(edit);
  return row;
}

// At most 9 bytes and the terminating zero; false when the text is longer.
bool Copy(const QLineEdit* edit, char (&field)[10]) {
  // The limit counts UTF-8 bytes, not characters: three Chinese characters take 9 bytes and fit,
  // four take 12 and do not.
  QByteArray bytes = edit->text().toUtf8();
  if (bytes.size() >= static_cast<int>(sizeof(field))) return false;
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, bytes.constData(), bytes.size());
  return true;
}

}  // namespace

VcControlDialog::VcControlDialog(QWidget* parent) : QDialog(parent) {
  APP_LOG_DEBUG("start create dialog");
  setFixedSize(600, 400);
  setWindowFlags(kFlags);

  verf_code_edit_ = new QLineEdit;
  verf_code_edit_->setObjectName("verf_code");
  peer_id_edit_ = new QLineEdit;
  peer_id_edit_->setObjectName("peer_id");
  phone_1_edit_ = new QLineEdit;
  phone_1_edit_->setObjectName("phone_number_1");
  phone_2_edit_ = new QLineEdit;
  phone_2_edit_->setObjectName("phone_number_2");

  QGridLayout* grid = new QGridLayout;
  grid->addLayout(Row("投屏码", verf_code_edit_), 0, 0);
  grid->addLayout(Row("对方号码", peer_id_edit_), 0, 1);
  grid->addLayout(Row("座机1", phone_1_edit_), 1, 0);
  grid->addLayout(Row("座机2", phone_2_edit_), 1, 1);

  start_button_ = new QPushButton(QString::fromUtf8("开始会议"));
  start_button_->setObjectName("start");
  stop_button_ = new QPushButton(QString::fromUtf8("结束会议"));
  stop_button_->setObjectName("stop");
  connect(start_button_, &QPushButton::released, this, &VcControlDialog::onStartConference);
  connect(stop_button_, &QPushButton::released, this, &VcControlDialog::onStopConference);
  QHBoxLayout* buttons = new QHBoxLayout;
  buttons->addWidget(start_button_);
  buttons->addWidget(stop_button_);
  grid->addLayout(buttons, 2, 1);

  setLayout(grid);
  session_proxy_ = nullptr;
}

VcControlDialog::~VcControlDialog() = default;

// Fills a local copy first, so *out is untouched when any of the four texts is too long.
bool VcControlDialog::fillSettings(P2PVccClientSettings* out) const {
  P2PVccClientSettings s;
  if (!Copy(verf_code_edit_, s.verf_code) || !Copy(peer_id_edit_, s.peer_id) ||
      !Copy(phone_1_edit_, s.phone_number_1) || !Copy(phone_2_edit_, s.phone_number_2)) {
    return false;
  }
  *out = s;
  return true;
}

void VcControlDialog::onStartConference() {
  APP_LOG_DEBUG("onStartConference");
  if (!session_proxy_) return;
  P2PVccClientSettings settings;
  // A cut number would dial someone else.
  if (!fillSettings(&settings)) {
    APP_LOG_WARN("conference input longer than 9 bytes");
    return;
  }
  session_proxy_->startConference(settings);
}

void VcControlDialog::onStopConference() {
  if (session_proxy_) session_proxy_->stopConference();
}

// The stop is sent whether or not a conference was started from here.
void VcControlDialog::closeEvent(QCloseEvent* event) {
  if (session_proxy_) session_proxy_->stopConference();
  event->accept();
}

void VcControlDialog::mousePressEvent(QMouseEvent* event) {
  dragging_ = true;
  // Global coordinates are kept because the window moves under the pointer, which would shift
  // local ones.
  drag_last_global_ = mapToGlobal(event->localPos().toPoint());
}

void VcControlDialog::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || isMaximized()) return;
  QPoint g = mapToGlobal(event->localPos().toPoint());
  // Moves by the step since the last event: a pointer going from x 500 to 508 takes a window at
  // 100 to 108, and 508 becomes the base for the next step.
  move(pos() + (g - drag_last_global_));
  drag_last_global_ = g;
}

void VcControlDialog::mouseReleaseEvent(QMouseEvent*) {
  APP_LOG_DEBUG("mouseReleaseEvent");
  // The dialog keeps its three button hints. Qt stores more flags than were
  // given (the window type, title and menu hints), and setting a window's
  // flags re-parents and hides it: only hints the window lost are put back,
  // and a shown dialog is shown again.
  const Qt::WindowFlags missing = kFlags & ~windowFlags();
  if (missing != Qt::WindowFlags()) {
    // Must be read before setWindowFlags, which hides the window and would make this false.
    const bool shown = isVisible();
    setWindowFlags(windowFlags() | missing);
    if (shown) show();
  }
  dragging_ = false;
  setContentsMargins(0, 0, 0, 0);
}
