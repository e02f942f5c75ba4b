#include "app/main/desktop_quit_signals.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end for the handler; -1 while no object lives, and once
// the signals are absorbed.
std::atomic<int> g_write_fd{-1};
// Handlers between their look at g_write_fd and the end of their write: the
// pipe is closed only when none is.
std::atomic<int> g_in_handler{0};
// Called by the handler at every signal while it is installed; null for none.
std::atomic<void (*)()> g_on_signal{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<void (*)()>::is_always_lock_free,
              "the handler needs lock-free atomics");
// The handlers stay installed when the object goes.
bool g_absorb_until_exit = false;
constexpr size_t kCount = sizeof(kSignals) / sizeof(kSignals[0]);
struct sigaction g_previous[kCount];
bool g_installed[kCount];

extern "C" void OnQuitSignal(int signal_number) {
  const int saved_errno = errno;
  g_in_handler.fetch_add(1);
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    // A full pipe already holds a request: this one may go.
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
  }
  g_in_handler.fetch_sub(1);
  void (*on_signal)() = g_on_signal.load();
  if (on_signal != nullptr) on_signal();
  errno = saved_errno;
}

// Stops the handlers' writes and waits for a write under way. A handler that
// interrupts this thread's wait runs to its end before the wait goes on.
void StopWrites() {
  g_write_fd.store(-1);
  while (g_in_handler.load() != 0) sched_yield();
}

}  // namespace

DesktopQuitSignals::DesktopQuitSignals(QObject* parent, void (*on_signal)()) : QObject(parent) {
  Q_ASSERT(g_write_fd.load() < 0);
  g_absorb_until_exit = false;
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { onReadable(); });
  g_write_fd.store(pipe_[1]);
  g_on_signal.store(on_signal);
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
    // Absorbing, the handlers stay and write nothing; otherwise the previous
    // dispositions come back.
    for (size_t i = 0; i < kCount && !g_absorb_until_exit; ++i) {
      if (g_installed[i]) sigaction(kSignals[i], &g_previous[i], nullptr);
      g_installed[i] = false;
    }
    StopWrites();
  }
  if (!g_absorb_until_exit) g_on_signal.store(nullptr);
  delete notifier_;
  for (int& fd : pipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void DesktopQuitSignals::absorbUntilExit() {
  g_absorb_until_exit = true;
  StopWrites();
}

void DesktopQuitSignals::onReadable() {
  unsigned char bytes[16];
  ssize_t n;
  while ((n = read(pipe_[0], bytes, sizeof(bytes))) > 0) {
    // A receiver may start absorbing at any one of them.
    for (ssize_t i = 0; i < n && !g_absorb_until_exit; ++i) emit quitRequested(bytes[i]);
  }
}
