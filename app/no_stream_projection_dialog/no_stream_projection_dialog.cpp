#include "app/no_stream_projection_dialog/no_stream_projection_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWebFrame>
#include <QWebSettings>

#include "app/log4z/app_log.h"
#include "app/media_warm_up/media_warm_up.h"
#include "app/no_stream_projection_dialog/client_memory.h"
#include "app/no_stream_projection_dialog/web_view.h"
#include "app/ui_font/ui_font.h"
#include "kzpc/session/ds/p2p_ds_client_session_proxy.h"

namespace {

const int64_t kCommandIntervalMs = 599;   // a command this close to the last one is dropped
const uint64_t kKeyIntervalMs = 599;      // likewise for timed key presses

const char kBoxButtonStyle[] =
    "QPushButton {margin-top:5;border-image: url(:/app_images/link_normal.png) ;color: white} \t"
    "QPushButton:pressed{border-image: url(:/app_images/link_pressed.png) ; color: white};";

int64_t SystemClockMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

NoStreamProjectionDialog::NoStreamProjectionDialog(QWidget* parent, std::function<int64_t()> clock_ms,
                                                   std::function<int64_t()> memory_bytes)
    : QDialog(parent),
      clock_ms_(clock_ms ? std::move(clock_ms) : std::function<int64_t()>(SystemClockMs)),
      memory_bytes_(memory_bytes ? std::move(memory_bytes) : std::function<int64_t()>(ClientMemoryBytes)) {
  APP_LOG_DEBUG("start create dialog");
  setWindowFlags(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  setContentsMargins(0, 0, 0, 0);

  view_ = new WebView(nullptr);
  view_->installEventFilter(this);

  QFont font = UiFont(20);
  auto box_button = [&](const char* key, void (NoStreamProjectionDialog::*slot)()) {
    QPushButton* b = new QPushButton(tr(key));
    b->setFixedSize(120, 40);
    b->setFont(font);
    b->setStyleSheet(QString::fromLatin1(kBoxButtonStyle));
    connect(b, &QPushButton::released, this, slot);
    return b;
  };
  pre_button_ = box_button("STRING_PRE_PAGE", &NoStreamProjectionDialog::onPrePage);
  next_button_ = box_button("STRING_NEXT_PAGE", &NoStreamProjectionDialog::onNextPage);
  comment_button_ = box_button("STRING_COMMENT", &NoStreamProjectionDialog::onShowComments);

  font.setPixelSize(15);
  auto local_button = [&](const char* key, void (NoStreamProjectionDialog::*slot)()) {
    QPushButton* b = new QPushButton(tr(key));
    b->setFixedSize(145, 40);
    b->setFont(font);
    connect(b, &QPushButton::released, this, slot);
    return b;
  };
  local_pre_button_ = local_button("STRING_LOCAL_PRE_PAGE", &NoStreamProjectionDialog::prePage);
  local_next_button_ = local_button("STRING_LOCAL_NEXT_PAGE", &NoStreamProjectionDialog::nextPage);

  QGridLayout* outer = new QGridLayout(this);
  QGridLayout* view_row = new QGridLayout;
  view_row->addWidget(view_, 0, 0);
  QGridLayout* box_row = new QGridLayout;
  box_row->addWidget(pre_button_, 1, 0);
  box_row->addWidget(next_button_, 1, 1);
  box_row->addWidget(comment_button_, 1, 2);
  QHBoxLayout* local_row = new QHBoxLayout;
  local_row->addWidget(local_pre_button_);
  local_row->addWidget(local_next_button_);
  outer->addLayout(view_row, 0, 0);
  outer->addLayout(box_row, 1, 0, Qt::AlignHCenter);
  outer->addLayout(local_row, 2, 0, Qt::AlignLeft);

  memory_watch_ = new QTimer(this);
  memory_watch_->setInterval(kMemoryWatchMs);
  connect(memory_watch_, &QTimer::timeout, this, &NoStreamProjectionDialog::checkPageMemory);

  pre_pressed_timestamp = 0;
  last_command_ms_ = clock_ms_();
  setAcceptDrops(true);
  APP_LOG_DEBUG("finish create dialog");
}

NoStreamProjectionDialog::~NoStreamProjectionDialog() = default;

void NoStreamProjectionDialog::setFileUrl(const QByteArray& url) {
  APP_LOG_DEBUG("setFileUrl");
  if (url.size() > kMaxLocalUrlBytes) {
    APP_LOG_DEBUG("viewer link too long");
    return;
  }
  file_url_ = url;

  QRect desktop = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->virtualGeometry() : QRect();
  view_->setFixedSize(static_cast<int>(desktop.width() * 0.9), static_cast<int>(desktop.height() * 0.7));

  // The page is a child of the view, so setPage releases the one it replaces.
  view_->setPage(new QZWebPage(view_));

  // The viewer page is remote content: scripts, images, local storage and
  // print backgrounds are on (paging and the notes script need scripts);
  // plug-ins, Java, developer extras, script-opened windows and clipboard
  // access stay off.
  QWebSettings* s = view_->settings();
  s->setAttribute(QWebSettings::PluginsEnabled, false);
  s->setAttribute(QWebSettings::DeveloperExtrasEnabled, false);
  s->setAttribute(QWebSettings::PrintElementBackgrounds, true);
  s->setAttribute(QWebSettings::AutoLoadImages, true);
  s->setAttribute(QWebSettings::LocalStorageEnabled, true);
  s->setAttribute(QWebSettings::WebGLEnabled, true);
  s->setAttribute(QWebSettings::JavaEnabled, false);
  s->setAttribute(QWebSettings::JavascriptEnabled, true);
  s->setAttribute(QWebSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebSettings::JavascriptCanAccessClipboard, false);

  view_->update();
  view_->showMaximized();
  memory_watch_->start();

  // The page's load reaches the engine's media set-up (its main answer's
  // type is looked up among the media types): it starts once the set-up,
  // begun ahead on a thread of its own, has ended, so that the window's
  // thread never builds the media registry. Meanwhile the window shows its
  // loading overlay; a later link replaces a waiting one, and a close drops
  // it as it empties a loaded page.
  load_pending_ = true;
  if (MediaWarmUp::Done()) {
    loadFileUrl();
    return;
  }
  if (waiting_for_media_) return;
  waiting_for_media_ = true;
  APP_LOG_DEBUG("page load waits for the media set-up");
  MediaWarmUp::WhenDone(this, [this] {
    waiting_for_media_ = false;
    if (load_pending_) loadFileUrl();
  });
}

void NoStreamProjectionDialog::loadFileUrl() {
  load_pending_ = false;
  view_->load(QUrl(QString::fromUtf8(file_url_), QUrl::TolerantMode));
}

void NoStreamProjectionDialog::checkPageMemory() {
  if (memory_bytes_() <= kMaxClientMemoryBytes) return;
  memory_watch_->stop();
  const QWebFrame* frame = view_->page()->mainFrame();
  const QUrl url = frame->url().isEmpty() ? frame->requestedUrl() : frame->url();
  APP_LOG_DEBUG("page memory too large: %s", url.path(QUrl::FullyEncoded).toUtf8().constData());
  view_->showFailedPage();
  // What the page held is garbage now: collect it.
  QWebSettings::clearMemoryCaches();
}

void NoStreamProjectionDialog::sendCommand(int command, const char* name) {
  APP_LOG_DEBUG("%s", name);
  const int64_t now = clock_ms_();
  if (now - last_command_ms_ <= kCommandIntervalMs) {
    APP_LOG_DEBUG("%s to fast, ignore it", name);
    return;
  }
  if (view_->isLoadFinished()) {
    if (session_proxy_) session_proxy_->sendProjectionCommand(static_cast<ProjectionCommand>(command));
  } else {
    APP_LOG_DEBUG("web view is not ready");
  }
  last_command_ms_ = now;
}

void NoStreamProjectionDialog::onNextPage() { sendCommand(ProjectionCommand_Next, "onNextPage"); }

void NoStreamProjectionDialog::onPrePage() { sendCommand(ProjectionCommand_Pre, "onPrePage"); }

void NoStreamProjectionDialog::postKey(int key) {
  QCoreApplication::postEvent(view_, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(), false, 1));
  QCoreApplication::postEvent(view_, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString(), false, 1));
}

void NoStreamProjectionDialog::nextPage() {
  APP_LOG_DEBUG("nextPage");
  postKey(Qt::Key_Down);
}

void NoStreamProjectionDialog::prePage() {
  APP_LOG_DEBUG("prePage");
  postKey(Qt::Key_Up);
}

void NoStreamProjectionDialog::onShowComments() {
  APP_LOG_DEBUG("onShowComments");
  // A script's run sets up the web engine's media if nothing has yet. Until
  // the set-up on its own thread has ended, the window's thread must not
  // reach it: it would wait for a new user's registry build, or meet it half
  // done, and the engine would go without media for the rest of the process.
  // Meanwhile no viewer page can be here (its load waits for the set-up), so
  // there are no notes to show or hide.
  if (!MediaWarmUp::Done()) {
    APP_LOG_DEBUG("web view is not ready");
    return;
  }
  view_->page()->mainFrame()->evaluateJavaScript("vdx_showOrHideNotes()");
}

void NoStreamProjectionDialog::keyPressEvent(QKeyEvent* event) {
  APP_LOG_DEBUG("keyPressEvent");
  if (event->type() != QEvent::KeyPress) return;
  APP_LOG_DEBUG("eventFilter KeyPress");
  const uint64_t t = event->timestamp();
  const int key = event->key();
  if (t != 0) {
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
      pre_pressed_timestamp = t;
      return;
    }
    if (pre_pressed_timestamp != 0) {
      const uint64_t diff = t - pre_pressed_timestamp;
      APP_LOG_DEBUG("eventFilter KeyPress pre_pressed_timestamp=%llukeyEvent->timestamp()=%lludiff=%llu",
                    static_cast<unsigned long long>(pre_pressed_timestamp), static_cast<unsigned long long>(t),
                    static_cast<unsigned long long>(diff));
      if (diff <= kKeyIntervalMs) {
        APP_LOG_DEBUG("input so fast, ignore it");
        pre_pressed_timestamp = t;
        return;
      }
    }
    pre_pressed_timestamp = t;
  }
  switch (key) {
    case Qt::Key_Escape:
      close();
      break;
    case Qt::Key_Space:
      APP_LOG_DEBUG("Key_Space");
      onNextPage();
      break;
    case Qt::Key_Right:
      APP_LOG_DEBUG("Key_Right");
      onNextPage();
      break;
    case Qt::Key_Left:
      APP_LOG_DEBUG("Key_Left");
      onPrePage();
      break;
    case Qt::Key_Down:
      APP_LOG_DEBUG("Key_Down");
      break;
    case Qt::Key_Up:
      APP_LOG_DEBUG("Key_Up");
      break;
    default:
      QWidget::keyPressEvent(event);  // not the dialog's: Return and Enter press no button
      break;
  }
}

bool NoStreamProjectionDialog::eventFilter(QObject* object, QEvent* event) {
  if (object != view_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      return true;
    default:
      return false;
  }
}

void NoStreamProjectionDialog::mousePressEvent(QMouseEvent* event) {
  dragging_ = true;
  drag_last_global_ = mapToGlobal(event->localPos().toPoint());
  APP_LOG_DEBUG("x: %d y %d", drag_last_global_.x(), drag_last_global_.y());
}

void NoStreamProjectionDialog::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || isMaximized()) return;
  const QPoint g = event->screenPos().toPoint();
  move(pos() + (g - drag_last_global_));
  drag_last_global_ = g;
}

void NoStreamProjectionDialog::mouseReleaseEvent(QMouseEvent*) {
  APP_LOG_DEBUG("mouseReleaseEvent");
  dragging_ = false;
}

void NoStreamProjectionDialog::closeEvent(QCloseEvent* event) {
  APP_LOG_DEBUG("NoStreamProjectionDialog closeEvent");
  memory_watch_->stop();
  load_pending_ = false;
  view_->load(QUrl());
  view_->resetloadFinished();
  Q_EMIT closeDialog();
  event->accept();
}

void NoStreamProjectionDialog::dragEnterEvent(QDragEnterEvent* event) { event->ignore(); }
