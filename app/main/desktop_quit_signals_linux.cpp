#include "app/main/desktop_quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end for the handler; -1 while no object lives.
volatile sig_atomic_t g_write_fd = -1;
constexpr size_t kCount = sizeof(kSignals) / sizeof(kSignals[0]);
struct sigaction g_previous[kCount];
bool g_installed[kCount];

extern "C" void OnQuitSignal(int signal_number) {
  const int saved_errno = errno;
  const int fd = g_write_fd;
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    // A full pipe already holds a request: this one may go.
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

}  // namespace

DesktopQuitSignals::DesktopQuitSignals(QObject* parent) : QObject(parent) {
  Q_ASSERT(g_write_fd < 0);
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { onReadable(); });
  g_write_fd = pipe_[1];
  struct sigaction action = {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ok_ = true;
  for (size_t i = 0; i < kCount; ++i) {
    g_installed[i] = false;
    if (sigaction(kSignals[i], nullptr, &g_previous[i]) != 0) {
      ok_ = false;
      continue;
    }
    // A signal the launcher ignores (nohup, a background job) stays ignored.
    if (g_previous[i].sa_handler == SIG_IGN && (g_previous[i].sa_flags & SA_SIGINFO) == 0) continue;
    if (sigaction(kSignals[i], &action, nullptr) == 0) {
      g_installed[i] = true;
    } else {
      ok_ = false;
    }
  }
}

DesktopQuitSignals::~DesktopQuitSignals() {
  if (pipe_[1] >= 0) {
    for (size_t i = 0; i < kCount; ++i) {
      if (g_installed[i]) sigaction(kSignals[i], &g_previous[i], nullptr);
      g_installed[i] = false;
    }
    g_write_fd = -1;
  }
  delete notifier_;
  for (int& fd : pipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void DesktopQuitSignals::onReadable() {
  unsigned char bytes[16];
  ssize_t n;
  while ((n = read(pipe_[0], bytes, sizeof(bytes))) > 0) {
    for (ssize_t i = 0; i < n; ++i) emit quitRequested(bytes[i]);
  }
}
