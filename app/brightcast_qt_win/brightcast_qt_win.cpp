/*
 * Builds the projection window and handles its widgets, the choice and upload of a presentation,
 * the history of codes and the dragging of the frameless window. Both constructors end in
 * construct(), which makes the widgets, then the session, the history, the upload client and the
 * document window, since later steps use what earlier ones made. A chosen file passes from the
 * file dialog to chooseDocument(), which checks its size, uploads it and keeps the returned id in
 * file_id_. The mode slider and the row buttons change projection_mode_ and link_num_, which
 * decide the widgets shown. The destructor settles the history before it deletes the helper
 * objects.
 */
#include "app/brightcast_qt_win/brightcast_qt_win.h"
#include "kzpc/session/ds/p2p_ds_client_session_proxy.h"

#include <QBitmap>
#include <QCompleter>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegExpValidator>
#include <QSlider>
#include <QStringListModel>
#include <QVBoxLayout>

#include "app/brightcast_qt_win/button_styles.h"
#include "app/brightcast_qt_win/code_history.h"
#include "app/brightcast_qt_win/code_history_writer.h"
#include "app/brightcast_qt_win/click_qlabel.h"
#include "app/log4z/app_log.h"
#include "app/media_warm_up/media_warm_up.h"
#include "app/no_stream_projection_dialog/no_stream_projection_dialog.h"
#include "app/ui_font/ui_font.h"
#include "app/vdx_client_proxy/vdx_client_proxy.h"
#include "common/logging/message_logger.h"
#include "common/platform/shared_dir.h"

namespace {

const char kAppVersion[] = "V1.3.0";
// 15728640 bytes. documentTooLarge() compares with >=, so a file of exactly this size is already
// refused.
const qint64 kMaxDocumentBytes = 15 * 1024 * 1024;

const char kWindowStyle[] = "QDialog {border-image: url(:/app_images/bg.png)}";
const char kHeadStyle[] = "QLabel {border-image: url(:/app_images/head.png)}";
const char kTitleStyle[] = "QLabel {padding-left:18;color: white;}";
const char kLineStyle[] = "QLabel {padding-top:2; border-image: url(:/app_images/line.png)}";
const char kMinimizeStyle[] =
    "QLabel {padding-left:10;} \t\t\t\t\t\t\tQLabel:hover {padding-left:5; border-image: "
    "url(:/app_images/minimize_bg.png)}";
const char kCloseStyle[] =
    "QLabel {padding-left:15;padding-top:2}                           QLabel:hover "
    "{padding-left:15;padding-top:2;border-image: url(:/app_images/close_bg.png)}";
const char kAddStyle[] = "QLabel {border-image: url(:/app_images/add.png)}";
const char kDeleteStyle[] = "QLabel {border-image: url(:/app_images/delete.png)}";
const char kLogoStyle[] = "QLabel {border-image: url(:/app_images/logo.png);}";
const char kGreyLabelStyle[] = "QLabel {color: #595d61;}";
const char kLineEditStyle[] = "QLineEdit {border-width:0;border-style:outset; background:rgba(0,0,0,0%);}";
const char kGroupBoxStyle[] = "QGroupBox {border-image: url(:/app_images/text_bg.png)}";
const char kInfoStyle[] = "QLabel {padding-bottom:10; color: #fb4848;}";
const char kChooseFileInfoStyle[] = "QLabel {padding-bottom:10}";
const char kSliderStyle[] =
    "QSlider::groove:horizontal {border: 1px solid #bbb;background: white;height: 10px;border-radius: "
    "4px;}QSlider::handle:horizontal{background: qlineargradient(x1:0, y1:0, x2:1, y2:1,stop: 0 #90ee90, stop: 1 "
    "#32cd32);border: 1px solid #777;width: 19px;margin-top: -2px;margin-bottom: -2px;border-radius: "
    "4px;}QSlider::sub-page:horizontal{border: 1px solid #777;height: 10px;border-radius: "
    "4px;}QSlider::add-page:horizontal{background: #fff;border: 1px solid #777;height: 10px;border-radius: "
    "4px;}QSlider::sub-page:horizontal:disabled{background: #bbb;border-color: "
    "#999;}QSlider::add-page:horizontal:disabled{background: #eee;border-color: "
    "#999;}QSlider::handle:horizontal:disabled{background: #eee;border: 1px solid #aaa;border-radius: 4px;}";

// A history that cannot be read or written: a warning on the native log's
// path (standard error, and the native log when open) and in the
// application log.
void TellHistoryProblem(const QString& path, const char* outcome, const QString& why) {
  // Named copies keep the bytes alive: both log calls below take raw pointers into them.
  const QByteArray p = path.toUtf8();
  const QByteArray w = why.toUtf8();
  VKX_LOGGER(nullptr).warning("code history %s %s: %s", p.constData(), outcome, w.constData());
  APP_LOG_WARN("code history %s %s: %s", p.constData(), outcome, w.constData());
}

// An empty result turns the history off: readHistory() then returns before it makes a writer, and
// writeHistory() does nothing without one.
QString DefaultHistoryFile() {
  return QString::fromStdString(VKX::vk_map_shared_path("//Users//Shared//qz_linkcode_history.log"));
}

}  // namespace

// With 20 characters before the last dot the whole file name is returned, suffix included; with
// 21, all 21 are shown followed by "..." and the suffix is gone.
QString DocumentDisplayName(const QString& path) {
  const QFileInfo info(path);
  // The name before its last dot, whole: cut at the first dot, two versions
  // of one document ("plan.v1.0.pptx", "plan.v1.1.pptx") would show as the
  // same "plan.pptx", a name that may belong to another file of the folder.
  const QString base = info.completeBaseName();
  // Characters are counted whole: a surrogate pair is one and never split.
  int characters = 0;
  int first21 = 0;  // UTF-16 units of the first 21 characters
  for (int i = 0; i < base.size(); ++i, ++characters) {
    // Steps onto the low half, so the i + 1 below counts both units: after 21 surrogate pairs i is
    // 41 and first21 is 42. A lone high surrogate counts as one character, and the bounds check
    // covers one at the very end.
    if (base.at(i).isHighSurrogate() && i + 1 < base.size() && base.at(i + 1).isLowSurrogate()) ++i;
    if (characters < 21) first21 = i + 1;
  }
  if (characters > 20) return base.left(first21) + "...";
  // Within the limit: the file's own name ("base.suffix", or the name as it
  // is when it has no dot).
  return info.fileName();
}

// Only the document service comes from the saved settings; the session, the history file and the
// answer wait keep the defaults of BrightcastDialogOptions.
BrightcastDialog::BrightcastDialog(QWidget* parent) : QDialog(parent) {
  BrightcastDialogOptions options;
  options.doc = LoadAppSettings().doc;
  construct(options);
}

BrightcastDialog::BrightcastDialog(const BrightcastDialogOptions& options, QWidget* parent) : QDialog(parent) {
  construct(options);
}

// The order matters. The layout must be set before createTopBar() and createCenter(), which cast
// layout() and add to it; createCenter() makes the completer that readHistory() fills; and the
// session must exist before the document window is given its pointer.
void BrightcastDialog::construct(const BrightcastDialogOptions& options) {
  APP_LOG_DEBUG("start create dialog");
  if (objectName().isEmpty()) setObjectName("brightcast_qt_winClass");
  answer_wait_ms_ = options.answer_wait_ms;

  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
  setFixedSize(400, 680);
  setStyleSheet(kWindowStyle);
  setContentsMargins(0, 0, 0, 0);

  // Pixels left at color0 are cut from the window and those painted color1 stay, which rounds the
  // corners by 8 pixels. The mask takes size(), so the fixed size has to be set before it.
  QBitmap mask(size());
  mask.fill(Qt::color0);
  {
    // The inner scope ends the painter before setMask() uses the bitmap it paints on.
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(mask.rect(), 8, 8, Qt::AbsoluteSize);
  }
  setMask(mask);

  QVBoxLayout* main_layout = new QVBoxLayout;
  main_layout->setContentsMargins(0, 0, 0, 0);
  setLayout(main_layout);
  createTopBar();
  createCenter();

  setWindowTitle(tr("STRING_APP_NAME"));
  // Set before the session exists, because the session's callbacks write ui_state_ from their own
  // thread.
  ui_state_ = Pc_State_Idle;
  projection_mode_ = ProjectionMode_Stream;

  session_proxy_ = new P2PDsClientSessionProxy(this, options.session);
  session_proxy_->init();
  dragging_ = false;
  link_num_ = 1;

  // This QFile serves here as the holder of the path: readHistory() takes the name back from it
  // and passes that to the history functions.
  link_code_history_file_.setFileName(options.history_file.isEmpty() ? DefaultHistoryFile()
                                                                      : options.history_file);
  readHistory();

  vdx_client_proxy_ = new VdxClientProxy(options.doc, nullptr);
  vdx_client_proxy_->init();
  // The limit holds for what is sent, also when the document grows after
  // the window has looked at it.
  vdx_client_proxy_->setMaxUploadBytes(kMaxDocumentBytes);
  connect(vdx_client_proxy_, &VdxClientProxy::onUploadProgress, this, &BrightcastDialog::onUploadFileProgress);

  doc_path_ = ".";

  no_stream_projeciton_dialog = new NoStreamProjectionDialog(nullptr);
  no_stream_projeciton_dialog->setWindowTitle(tr("STRING_NO_STREAM_PROJECTION"));
  no_stream_projeciton_dialog->setP2PDsClientSessionProxy(session_proxy_);
  connect(no_stream_projeciton_dialog, &NoStreamProjectionDialog::closeDialog, this,
          &BrightcastDialog::closeNoStreamProjectionDialog);

  APP_LOG_DEBUG("finish create dialog");
}

// The history is settled first. The document window goes before the session, because it was given
// the raw session_proxy_ pointer.
BrightcastDialog::~BrightcastDialog() {
  // The boxes were told to stop when the window closed; the history now
  // gets what is left of its time: written where it lacks a code, and the
  // writer's thread joined.
  writeHistory();
  std::unique_ptr<CodeHistoryWriter> writer;
  {
    // No start is armed now; the session thread may still look.
    std::lock_guard<std::mutex> lock(accept_mutex_);
    // Moved out under the lock but destroyed after it, so that joining the writer's thread does
    // not hold accept_mutex_ against the session thread.
    writer = std::move(history_writer_);
  }
  writer.reset();
  if (no_stream_projeciton_dialog) {
    // Its close at deletion must not reach this half-destroyed window.
    disconnect(no_stream_projeciton_dialog, nullptr, this, nullptr);
    delete no_stream_projeciton_dialog;
    no_stream_projeciton_dialog = nullptr;
  }
  if (session_proxy_) {
    // The session was given this window as its callback target, so it is ended in the destructor's
    // body, while ui_state_ and accept_mutex_ still exist; members are destroyed only after the
    // body.
    session_proxy_->terminate();
    delete session_proxy_;
    session_proxy_ = nullptr;
  }
  if (vdx_client_proxy_) {
    vdx_client_proxy_->terminate();
    delete vdx_client_proxy_;
    vdx_client_proxy_ = nullptr;
  }
}

void BrightcastDialog::createTopBar() {
  QGridLayout* grid = new QGridLayout;
  grid->setSpacing(0);
  grid->setContentsMargins(0, 0, 0, 0);

  lbHead_ = new QLabel;
  lbHead_->setObjectName("lbHead_");
  lbHead_->setFixedSize(400, 52);
  lbHead_->setStyleSheet(kHeadStyle);

  lbTitle_ = new QLabel(tr("STRING_APP_NAME_TITLE") + kAppVersion);
  lbTitle_->setObjectName("lbTitle_");
  lbTitle_->setFont(UiFont(16));
  lbTitle_->setStyleSheet(kTitleStyle);

  lbLine1_ = new QLabel;
  lbLine1_->setFixedSize(2, 30);
  lbLine1_->setStyleSheet(kLineStyle);

  lbMinimizeDialog_ = new QLabel;
  lbMinimizeDialog_->setObjectName("lbMinimizeDialog_");
  lbMinimizeDialog_->setFixedSize(30, 30);
  lbMinimizeDialog_->setPixmap(QPixmap(":/app_images/minimize.png"));
  lbMinimizeDialog_->setStyleSheet(kMinimizeStyle);
  // A plain QLabel has no click signal, so presses on this label and on the close label are caught
  // in eventFilter(), which tells the two apart by pointer.
  lbMinimizeDialog_->installEventFilter(this);

  lbLine2_ = new QLabel;
  lbLine2_->setFixedSize(2, 40);
  lbLine2_->setStyleSheet(kLineStyle);

  lbCloseDialog_ = new QLabel;
  lbCloseDialog_->setObjectName("lbCloseDialog_");
  lbCloseDialog_->setFixedSize(40, 30);
  lbCloseDialog_->setPixmap(QPixmap(":/app_images/close.png"));
  lbCloseDialog_->setStyleSheet(kCloseStyle);
  lbCloseDialog_->installEventFilter(this);

  grid->addWidget(lbHead_, 0, 0);
  // Shares cell (0, 0) with the head image. The widget added later lies on top, so the title has
  // to follow lbHead_ or the image would cover it.
  grid->addWidget(lbTitle_, 0, 0, Qt::AlignLeft);
  grid->addWidget(lbLine1_, 0, 1, Qt::AlignTop);
  grid->addWidget(lbMinimizeDialog_, 0, 2, Qt::AlignTop);
  grid->addWidget(lbLine2_, 0, 3, Qt::AlignTop);
  grid->addWidget(lbCloseDialog_, 0, 4, Qt::AlignTop);
  static_cast<QVBoxLayout*>(layout())->addLayout(grid);
}

QLineEdit* BrightcastDialog::createInputQLineEdit() {
  QLineEdit* input = new QLineEdit;
  input->setFixedSize(249, 43);
  input->setFont(UiFont(16));
  input->setStyleSheet(kLineEditStyle);
  input->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  // Limits typing to 1 to 5 ASCII letters or digits. An empty field is an intermediate state that
  // the validator lets stand, so code that reads the field cannot count on finding a code there.
  input->setValidator(new QRegExpValidator(QRegExp("[A-Za-z0-9]{1,5}", Qt::CaseSensitive), input));
  input->setPlaceholderText(tr("STRING_INPUT_HINT"));
  // The window is the parent, not the line edit: a line edit deletes a completer that is its own
  // child when another is set, and useHistoryInCompleter() later sets one completer on both rows.
  QCompleter* completer = new QCompleter(this);
  completer->setMaxVisibleItems(3);
  input->setCompleter(completer);
  completer_ = completer;  // the one made for the last row is kept
  return input;
}

// The line edit is drawn without border or background, so the box supplies the visible frame. The
// layout makes the input a child of the box, so hiding the box hides the whole row.
QGroupBox* BrightcastDialog::createInputQGroupBox(QLineEdit* input) {
  QGroupBox* box = new QGroupBox;
  box->setFixedSize(249, 43);
  box->setStyleSheet(kGroupBoxStyle);
  QGridLayout* grid = new QGridLayout;
  grid->setSpacing(12);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setAlignment(Qt::AlignTop);
  grid->addWidget(input, 0, 1, Qt::AlignRight);
  box->setLayout(grid);
  return box;
}

// Makes the widgets of both modes at once; onProjecionModeChangeClicked() later only shows or
// hides them. The handlers use these pointers without a null check, so all of it must run before
// the window takes input.
void BrightcastDialog::createCenter() {
  QVBoxLayout* center = new QVBoxLayout;
  center->setAlignment(Qt::AlignTop);

  // Row buttons.
  lbAddProjection_ = new ClickQLabel;
  lbAddProjection_->setObjectName("lbAddProjection_");
  lbAddProjection_->setFixedSize(24, 24);
  lbAddProjection_->setStyleSheet(kAddStyle);
  connect(lbAddProjection_, &ClickQLabel::clicked, this, &BrightcastDialog::onAddProjectionClicked);
  lbDeleteProjection_ = new ClickQLabel;
  lbDeleteProjection_->setObjectName("lbDeleteProjection_");
  lbDeleteProjection_->setFixedSize(24, 24);
  lbDeleteProjection_->setStyleSheet(kDeleteStyle);
  connect(lbDeleteProjection_, &ClickQLabel::clicked, this, &BrightcastDialog::onDeleteProjectionClicked);
  QGridLayout* rows_outer = new QGridLayout;
  rows_outer->setAlignment(Qt::AlignRight | Qt::AlignTop);
  QGridLayout* rows_inner = new QGridLayout;
  rows_inner->setAlignment(Qt::AlignRight | Qt::AlignTop);
  rows_inner->setMargin(10);
  rows_inner->addWidget(lbAddProjection_, 0, 0);
  rows_inner->addWidget(lbDeleteProjection_, 0, 1);
  rows_outer->addLayout(rows_inner, 0, 1);
  center->addLayout(rows_outer);

  // Logo block.
  lbLogo_ = new ClickQLabel;
  lbLogo_->setFixedSize(60, 60);
  lbLogo_->setAlignment(Qt::AlignCenter);
  lbLogo_->setStyleSheet(kLogoStyle);
  lbAppName_ = new QLabel(tr("STRING_APP_NAME"));
  lbAppName_->setObjectName("lbAppName_");
  lbAppName_->setAlignment(Qt::AlignCenter);
  lbAppName_->setFont(UiFont(16));
  lbAppName_->setStyleSheet(kGreyLabelStyle);
  QGridLayout* logo = new QGridLayout;
  logo->setAlignment(Qt::AlignCenter);
  logo->setContentsMargins(0, 55, 0, 0);
  logo->addWidget(lbLogo_, 0, 0, Qt::AlignCenter);
  logo->addWidget(lbAppName_, 1, 0, Qt::AlignCenter);
  center->addLayout(logo);

  // Input block: mode row, then the two code rows.
  lbNormal_ = new QLabel(tr("STRING_NORMAL"));
  lbNormal_->setObjectName("lbNormal_");
  lbNormal_->setFixedSize(80, 20);
  lbNormal_->setFont(UiFont(16));
  lbNormal_->setStyleSheet(kGreyLabelStyle);
  slProjectionMode_ = new QSlider(Qt::Horizontal);
  slProjectionMode_->setObjectName("slProjectionMode_");
  slProjectionMode_->setFixedSize(60, 30);
  slProjectionMode_->setRange(0, 1);
  // Set before the connection below, so the handler, which uses buttons made further down, cannot
  // run during set-up.
  slProjectionMode_->setValue(0);
  slProjectionMode_->setStyleSheet(kSliderStyle);
  connect(slProjectionMode_, &QSlider::valueChanged, this, &BrightcastDialog::onProjecionModeChangeClicked);
  lbNoStream_ = new QLabel(tr("STRING_NO_STREAM"));
  lbNoStream_->setObjectName("lbNoStream_");
  lbNoStream_->setFixedSize(80, 20);
  lbNoStream_->setFont(UiFont(16));
  lbNoStream_->setStyleSheet(kGreyLabelStyle);
  QGridLayout* mode_row = new QGridLayout;
  mode_row->addWidget(lbNormal_, 0, 0);
  mode_row->addWidget(slProjectionMode_, 0, 1);
  mode_row->addWidget(lbNoStream_, 0, 2);

  QVBoxLayout* inputs = new QVBoxLayout;
  inputs->setAlignment(Qt::AlignHCenter);
  inputs->setContentsMargins(0, 58, 0, 0);
  inputs->setSpacing(20);
  inputs->addLayout(mode_row);
  for (int i = 0; i < 2; ++i) {
    leLinkCode_[i] = createInputQLineEdit();
    leLinkCode_[i]->setObjectName(QString("leLinkCode_%1").arg(i));
    gbLinkCode_[i] = createInputQGroupBox(leLinkCode_[i]);
    gbLinkCode_[i]->setObjectName(QString("gbLinkCode_%1").arg(i));
    inputs->addWidget(gbLinkCode_[i]);
  }
  // Matches the starting link_num_ of 1; the add button reveals this row through
  // reLayoutInputArea().
  gbLinkCode_[1]->hide();
  center->addLayout(inputs);

  // Button block: the desktop button and, on top of it, the document pair.
  auto make_button = [](const char* key, int height, const char* name) {
    QPushButton* b = new QPushButton(tr(key));
    b->setObjectName(name);
    b->setFixedSize(251, height);
    b->setFont(UiFont(16));
    b->setStyleSheet(kButtonIdleStyle);
    // Push buttons in a QDialog are auto-default otherwise, and Enter in a code field could then
    // press one of them.
    b->setAutoDefault(false);
    return b;
  };
  btnNormalProjection_ = make_button("STRING_NORMAL_PROJECTION", 54, "btnNormalProjection_");
  connect(btnNormalProjection_, &QPushButton::released, this,
          &BrightcastDialog::onStartOrStopProjectionButtonClicked);
  btnChooseFile_ = make_button("STRING_CHOOSE_FILE", 40, "btnChooseFile_");
  connect(btnChooseFile_, &QPushButton::clicked, this, &BrightcastDialog::onOpenNoStreamDialog);
  btnNoStreamProjection_ = make_button("STRING_NO_STREAM_PROJECTION", 54, "btnNoStreamProjection_");
  connect(btnNoStreamProjection_, &QPushButton::released, this,
          &BrightcastDialog::onStartOrStopProjectionInNoStreamButtonClicked);
  // The window starts in ProjectionMode_Stream, so the document pair starts hidden.
  btnChooseFile_->hide();
  btnNoStreamProjection_->hide();
  QGridLayout* desktop_grid = new QGridLayout;
  desktop_grid->addWidget(btnNormalProjection_, 0, 0);
  QGridLayout* document_grid = new QGridLayout;
  document_grid->addWidget(btnChooseFile_, 0, 0);
  document_grid->addWidget(btnNoStreamProjection_, 1, 0);
  QGridLayout* buttons = new QGridLayout;
  buttons->setAlignment(Qt::AlignHCenter);
  // Both grids take the same cell, so the two modes use one area of the window; the buttons would
  // overlap if both sets were visible.
  buttons->addLayout(desktop_grid, 0, 0);
  buttons->addLayout(document_grid, 0, 0);
  center->addLayout(buttons);

  // Message block.
  lbInfo_ = new QLabel;
  lbInfo_->setObjectName("lbInfo_");
  lbInfo_->setAlignment(Qt::AlignCenter);
  lbInfo_->setFont(UiFont(14));
  lbInfo_->setStyleSheet(kInfoStyle);
  lbChooseFileInfo_ = new QLabel;
  lbChooseFileInfo_->setObjectName("lbChooseFileInfo_");
  // It shows the document's file name, which is the user's or anyone's text:
  // as written, never as markup.
  lbChooseFileInfo_->setTextFormat(Qt::PlainText);
  lbChooseFileInfo_->setAlignment(Qt::AlignCenter);
  lbChooseFileInfo_->setFont(UiFont(14));
  lbChooseFileInfo_->setStyleSheet(kChooseFileInfoStyle);
  QVBoxLayout* messages = new QVBoxLayout;
  messages->setAlignment(Qt::AlignHCenter);
  messages->addWidget(lbInfo_);
  messages->addWidget(lbChooseFileInfo_);
  center->addLayout(messages);

  static_cast<QVBoxLayout*>(layout())->addLayout(center);
  connect(this, &BrightcastDialog::singalsOnStopProjection, this, &BrightcastDialog::stopProjectionByUIThread);
}

void BrightcastDialog::showInfo(const char* text) {
  lbInfo_->setText(tr(text));
  // Paints at once instead of at the next turn of the event loop, so the message is on screen even
  // when the caller goes on with long work.
  lbInfo_->repaint();
}

// Takes a translation key. A file name is not one, so chooseDocument() builds its text itself and
// sets it on the label directly.
void BrightcastDialog::showChooseFileInfo(const char* text) {
  lbChooseFileInfo_->setText(tr(text));
  lbChooseFileInfo_->repaint();
}

// Only the first link_num_ rows are touched, so showing again does not reveal a second row that is
// not in use. btnNormalProjection_ is not in the list and keeps its state, while false shows the
// document buttons whatever the mode is.
void BrightcastDialog::setStartProjectionUiHidenState(bool hide) {
  for (int i = 0; i < link_num_; ++i) gbLinkCode_[i]->setHidden(hide);
  for (QWidget* w : std::initializer_list<QWidget*>{lbChooseFileInfo_, slProjectionMode_, lbNoStream_, lbNormal_,
                                                   btnNoStreamProjection_, btnChooseFile_, lbInfo_,
                                                   lbAddProjection_, lbDeleteProjection_}) {
    w->setHidden(hide);
  }
  repaint();
}

// With link_num_ at 1, row 0 shows and row 1 is hidden. A hidden row keeps its text, which is
// there again when the row is added back.
void BrightcastDialog::reLayoutInputArea() {
  for (int i = 0; i < 2; ++i) gbLinkCode_[i]->setVisible(i < link_num_);
}

void BrightcastDialog::onAddProjectionClicked() {
  APP_LOG_DEBUG("onAddProjectionClicked");
  // Two is the length of gbLinkCode_ and leLinkCode_; a higher link_num_ would make
  // setStartProjectionUiHidenState() index past the end.
  if (link_num_ >= 2) {
    APP_LOG_DEBUG("link_num_ is larget than 3");
    return;
  }
  ++link_num_;
  reLayoutInputArea();
}

void BrightcastDialog::onDeleteProjectionClicked() {
  APP_LOG_DEBUG("onDeleteProjectionClicked");
  // At least one row stays, so there is a field to type a code in.
  if (link_num_ <= 1) {
    APP_LOG_DEBUG("link_num_ is equal 0");
    return;
  }
  --link_num_;
  reLayoutInputArea();
}

// Swaps the button sets and records the mode. Neither branch touches doc_path_ or file_id_, so a
// chosen document survives a switch to the desktop mode and back.
void BrightcastDialog::onProjecionModeChangeClicked(int value) {
  APP_LOG_DEBUG("onProjecionModeChangeClicked %d", value);
  if (value == ProjectionMode_NoStream) {
    // The document window's page will need the web engine's media set-up:
    // it runs from now on, off the window's thread (a desktop projection
    // never needs it).
    MediaWarmUp::Start();
    projection_mode_ = ProjectionMode_NoStream;
    btnNoStreamProjection_->show();
    btnChooseFile_->show();
    lbChooseFileInfo_->show();
    btnNormalProjection_->hide();
  } else if (value == ProjectionMode_Stream) {
    projection_mode_ = ProjectionMode_Stream;
    btnChooseFile_->hide();
    btnNoStreamProjection_->hide();
    lbChooseFileInfo_->hide();
    btnNormalProjection_->show();
  } else {
    APP_LOG_WARN("CodecStrategyChange value unknown");
  }
  showInfo("");
}

BrightcastDialog::DocumentCall::DocumentCall(BrightcastDialog* window) : window_(window) {
  // Only the step from 0 to 1 disables the button, and only the step back to 0 enables it. With a
  // second call nested in a first the count goes 1, 2, 1, 0, and the end of the inner one leaves
  // the button disabled.
  if (window_->document_calls_++ == 0) window_->btnChooseFile_->setEnabled(false);
}

BrightcastDialog::DocumentCall::~DocumentCall() {
  if (--window_->document_calls_ == 0) window_->btnChooseFile_->setEnabled(true);
}

void BrightcastDialog::onOpenNoStreamDialog() {
  APP_LOG_DEBUG("onOpenNoStreamDialog");
  // The file dialog is a nested event loop too: not opened inside a call on
  // the document.
  if (documentCallRunning()) {
    APP_LOG_WARN("document choice refused: a call on the document runs");
    return;
  }
  // doc_path_ is where the dialog opens: "." at first, then the last chosen file, whose folder is
  // shown. After a refusal for size it is empty and Qt falls back to the working directory.
  QString path = QFileDialog::getOpenFileName(this, tr("选择文档"), doc_path_, tr("Doc Files(*.ppt *.pptx)"));
  chooseDocument(path);
}

// Checks the size, shows the name, uploads, and tells the outcome on the status line. The
// running-call check is repeated here because a call may have begun while the file dialog's event
// loop ran, and because this method is public.
void BrightcastDialog::chooseDocument(const QString& path) {
  if (documentCallRunning()) {
    APP_LOG_WARN("document choice refused: a call on the document runs");
    return;
  }
  // A cancelled file dialog gives an empty path; the earlier choice then stays as it was.
  if (path.isEmpty() || !QFileInfo::exists(path)) return;
  MediaWarmUp::Start();
  doc_path_ = path;
  QFileInfo info(path);
  // Used both before the upload and after one that failed because the file had grown; emptying
  // doc_path_ drops the choice.
  auto refuse_too_large = [this] {
    doc_path_.clear();
    showInfo("STRING_DOCUMENT_SIZE_TOO_LARGE");
    lbChooseFileInfo_->clear();
  };
  if (documentTooLarge(path)) {
    refuse_too_large();
    return;
  }
  lbChooseFileInfo_->setText(tr("STRING_DOCUMENT_ALREADY_CHOOSE") + DocumentDisplayName(path));
  lbChooseFileInfo_->repaint();
  // A folder passes the exists() check above as well, so only a regular file is uploaded.
  if (info.isFile()) {
    // Lives to the end of this block, past the upload and the handling of its result. The upload
    // waits in a nested event loop, where a click could otherwise start a second choice that this
    // one's result would overwrite.
    DocumentCall call(this);
    // Emptied before the upload, so that whatever runs in its event loop does not find the
    // previous document's id beside the new doc_path_.
    file_id_.clear();
    file_id_ = vdx_client_proxy_->getFileIdByFilePath(doc_path_.toUtf8());
    if (!file_id_.isEmpty()) {
      showInfo("STRING_TRANSFER_FILE_OK");
    } else if (documentTooLarge(doc_path_)) {
      // It grew past the limit before its upload, which sent nothing of it.
      refuse_too_large();
    } else {
      APP_LOG_WARN("file transfer failed");
      showInfo("STRING_TRANSFER_FILE_FAILED");
    }
  } else {
    APP_LOG_WARN("file not exist");
    showInfo("STRING_NO_CHOOSE_FILE");
  }
}

bool BrightcastDialog::documentTooLarge(const QString& path) {
  // A new QFileInfo each time, since an existing one may return a cached size and miss later
  // growth. A missing file has size 0 and so does not count as too large.
  return QFileInfo(path).size() >= kMaxDocumentBytes;
}

// Clears leftovers, reads the codes, makes the writer and fills the completer. Needs completer_,
// so createCenter() must have run.
void BrightcastDialog::readHistory() {
  // No name: the shared folder is missing, which its lookup has told.
  const QString path = link_code_history_file_.fileName();
  if (path.isEmpty()) return;
  // What an earlier client's cut quit left beside the history goes (the
  // folder's lock is only tried, never waited for).
  RemoveCodeHistoryLeftovers(path);
  const CodeHistoryRead read = ReadCodeHistory(path);
  if (!read.error.isEmpty()) TellHistoryProblem(path, "not read", read.error);
  if (read.lines_dropped > 0 || read.cut) {
    APP_LOG_WARN("code history %s: %d lines longer than a code dropped%s", path.toUtf8().constData(),
                 read.lines_dropped, read.cut ? ", the rest past 1 MiB not read" : "");
  }
  // The path is captured by value because the function runs on the writer's thread after this
  // method has returned.
  history_writer_.reset(new CodeHistoryWriter([path](const QStringList& codes) {
    QString error;
    if (!WriteCodeHistory(path, codes, &error)) TellHistoryProblem(path, "not written", error);
  }));
  // The writer is made before this return, so codes accepted in this run can still be saved when
  // there was no history to open.
  if (!read.opened) return;
  link_code_history_ = read.codes;
  useHistoryInCompleter();
}

void BrightcastDialog::useHistoryInCompleter() {
  // The completer deletes the model it had when that model is its child:
  // one model at a time, however many starts there are.
  completer_->setModel(new QStringListModel(link_code_history_, completer_));
  leLinkCode_[0]->setCompleter(completer_);
  leLinkCode_[1]->setCompleter(completer_);
}

void BrightcastDialog::writeHistory() {
  if (!history_writer_) return;
  // Keeps the first of equal codes and the order of the rest: AB1, CD2, AB1 becomes AB1, CD2. The
  // comparison is case-sensitive, so ab1 would stay as a separate entry.
  link_code_history_.removeDuplicates();
  history_writer_->Keep(link_code_history_);
}

void BrightcastDialog::onCreateVcControlDialog() {
  if (vc_control_dialog_) vc_control_dialog_->show();
}

// Acts on presses on the two title bar labels and leaves other objects to QDialog.
bool BrightcastDialog::eventFilter(QObject* object, QEvent* event) {
  if (object == lbMinimizeDialog_) {
    if (event->type() == QEvent::MouseButtonPress) {
      // Puts the window behind the others on the screen; its window state does not change to
      // minimized.
      lower();
      // Returning true ends the event here. A QLabel would otherwise let the press go on to its
      // parent, and mousePressEvent() would begin a drag.
      return true;
    }
    return false;
  }
  if (object == lbCloseDialog_) {
    if (event->type() == QEvent::MouseButtonPress) {
      APP_LOG_DEBUG("lbCloseDialog_ is push");
      close();
      return true;
    }
    return false;
  }
  return QDialog::eventFilter(object, event);
}

// The window has no system title bar, so a press that no child widget takes begins a move, with
// any mouse button. The position is kept in screen coordinates, since window coordinates shift as
// the window moves.
void BrightcastDialog::mousePressEvent(QMouseEvent* event) {
  dragging_ = true;
  drag_last_global_ = mapToGlobal(event->localPos().toPoint());
}

void BrightcastDialog::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || isMaximized()) return;
  QPoint p = event->globalPos();
  // Moves by the pointer's step since the last event. With the window at (50, 50) and the pointer
  // going from (100, 100) to (110, 105), the window lands on (60, 55), and the new pointer
  // position becomes the reference for the next step.
  move(pos() + (p - drag_last_global_));
  drag_last_global_ = p;
}

void BrightcastDialog::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }
