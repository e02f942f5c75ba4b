/*
 * Launches a program with a given environment, its output going to a file and optionally inside a
 * named network namespace, then follows it until it exits. Running is the one place that collects
 * the exit status without blocking; Signal, WaitExit and SignalUntilExit go through it. It records
 * the result in status_ and reaped_, which also tell the destructor whether a child is left to
 * kill.
 */
#include "testing/child_process/launched_program.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_child {

LaunchedProgram::LaunchedProgram(const std::string& path, const std::vector<std::string>& env,
                                 const std::string& output, const std::string& netns)
    : output_(output) {
  // Everything the child needs is made before fork: it only calls
  // async-signal-safe functions between fork and exec.
  const int ns_fd = netns.empty() ? -1 : open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  // O_EXCL makes an existing output file an error, so Output never shows text from an earlier run;
  // without this descriptor nothing is forked.
  const int out_fd = open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  if ((netns.empty() || ns_fd >= 0) && out_fd >= 0 && null_fd >= 0) pid_ = fork();
  if (pid_ == 0) {
    // The dispositions and mask of a desktop launch.
    sigset_t none;
    sigemptyset(&none);
    // A blocked mask and ignored signals survive execve, so without this reset the program could
    // miss the signals a test sends.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
    if (ns_fd >= 0 && setns(ns_fd, CLONE_NEWNET) != 0) _exit(126);
    // The duplicates lack the close-on-exec flag and stay open in the program, while the originals
    // close at execve.
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  for (int fd : {ns_fd, out_fd, null_fd}) {
    if (fd >= 0) close(fd);
  }
}

LaunchedProgram::~LaunchedProgram() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string LaunchedProgram::Output() const {
  std::ifstream in(output_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool LaunchedProgram::Running() {
  if (pid_ <= 0 || reaped_) return false;
  int status;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // The status can be collected only once, so it is kept. From here on the pid may be reused, and
  // reaped_ keeps later calls from signalling it.
  reaped_ = true;
  status_ = status;
  return false;
}

void LaunchedProgram::Signal(int signal_number) {
  if (Running()) kill(pid_, signal_number);
}

bool LaunchedProgram::WaitExit(int timeout_ms, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!Running()) break;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Running is also false for a program that never started; then there is no status and *status
  // stays untouched.
  if (!reaped_) return false;
  *status = status_;
  return true;
}

bool LaunchedProgram::SignalUntilExit(int signal_number, int timeout_ms, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!Running()) {
      if (!reaped_) return false;
      *status = status_;
      return true;
    }
    // Sent again about every 10 ms, so a signal that arrives before the program has installed its
    // handler is not the only one.
    kill(pid_, signal_number);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace testing_child
