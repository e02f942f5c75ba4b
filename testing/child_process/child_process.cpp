/*
 * Runs a program with two pipes as its stdin and stdout and exchanges text lines with it. The
 * constructor forks and keeps the parent's pipe ends, WriteLine sends commands, and ReadLines
 * collects output, holding an unfinished line in partial_ until its newline arrives. The
 * destructor ends the exchange and reaps the child.
 */
#include "testing/child_process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

ChildProcess::ChildProcess(std::vector<std::string> argv) {
  int in[2], out[2];
  if (argv.empty() || pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(&a[0]);
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  // Lets ReadLines drain what is there and return instead of blocking for more.
  fcntl(from_child_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  // A child that was asked to quit gets 3 s; one that cannot be asked is killed.
  const bool asked = WriteLine("quit");
  close(to_child_);
  // 150 polls of 20 ms make the 3 s. Once a poll has reaped the child, the next waitpid fails
  // rather than returning 0, so no kill follows.
  for (int i = 0; asked && i < 150 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(20000);
  if (waitpid(pid_, nullptr, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(from_child_);
}

bool ChildProcess::WriteLine(const std::string& line) {
  if (to_child_ < 0) return false;
  std::string l = line + "\n";
  return write(to_child_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
}

bool ChildProcess::ReadLines(std::vector<std::string>* lines, int timeout_ms) {
  if (from_child_ < 0) return false;
  if (timeout_ms > 0) {
    struct pollfd p = {from_child_, POLLIN, 0};
    poll(&p, 1, timeout_ms);
  }
  char buf[65536];
  ssize_t n;
  bool open = true;
  while ((n = read(from_child_, buf, sizeof(buf))) > 0) partial_.append(buf, static_cast<size_t>(n));
  // Zero means end of file; an empty but open pipe gives -1 and stays open.
  if (n == 0) open = false;
  size_t nl;
  while ((nl = partial_.find('\n')) != std::string::npos) {
    lines->push_back(partial_.substr(0, nl));
    partial_.erase(0, nl + 1);
  }
  return open;
}
