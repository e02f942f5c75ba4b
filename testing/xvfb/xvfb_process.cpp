/*
 * Forks an Xvfb and reads its display number back through a pipe; the display name stays empty if
 * none arrives in time. The destructor and End share the process id: both signal the server, poll
 * for its exit and fall back to SIGKILL.
 */
#include "testing/xvfb/xvfb_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

XvfbProcess::XvfbProcess(const std::string& screen, const std::vector<std::string>& extra_args) {
  // Built before the fork: the child only calls async-signal-safe functions.
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp",
                                   "-br",  "+extension", "RANDR"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    // Xvfb writes the display number it chose to this descriptor once it accepts clients.
    if (fds[1] != 3) {
      dup2(fds[1], 3);
      close(fds[1]);
    }
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  // While the parent held this copy, a child that died early would give no end of file and the
  // loop would wait its full time.
  close(fds[1]);
  std::string number;
  for (int waited = 0; waited < 15000;) {
    struct pollfd p = {fds[0], POLLIN, 0};
    int r = poll(&p, 1, 100);
    waited += 100;
    if (r <= 0) continue;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n') {
      display_ = ":" + number;
      break;
    }
    number += c;
  }
  close(fds[0]);
}

XvfbProcess::~XvfbProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Up to 100 * 20 ms = 2 s; once the child is reaped, the next waitpid returns -1 and SIGKILL is
  // skipped.
  for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(20000);
  if (waitpid(pid_, nullptr, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void XvfbProcess::End(int signal) {
  if (pid_ <= 0) return;
  kill(pid_, signal);
  // A server that does not end on its own within 10 s is killed.
  for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(20000);
  if (kill(pid_, 0) == 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // A later End or the destructor then returns early instead of signalling an id the system may
  // have reused.
  pid_ = -1;
}
