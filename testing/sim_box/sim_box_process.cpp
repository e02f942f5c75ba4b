#include "testing/sim_box/sim_box_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

const char kPython[] = "/usr/bin/python3";

}  // namespace

SimBoxProcess::SimBoxProcess(const std::string& listen, const std::vector<std::string>& args,
                             const std::string& netns) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  std::vector<std::string> argv;
  if (!netns.empty()) argv = {"ip", "netns", "exec", netns};
  argv.insert(argv.end(), {kPython, KZP_SOURCE_DIR "/tools/sim_box/sim_box.py", "--py-dir", KZP_PY_DIR, "--listen",
                           listen});
  argv.insert(argv.end(), args.begin(), args.end());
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
  to_box_ = in[1];
  from_box_ = out[0];
  fcntl(from_box_, F_SETFL, O_NONBLOCK);
}

SimBoxProcess::~SimBoxProcess() {
  if (pid_ <= 0) return;
  Command("quit");
  close(to_box_);
  for (int i = 0; i < 150 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(20000);
  if (waitpid(pid_, nullptr, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(from_box_);
}

void SimBoxProcess::Command(const std::string& line) {
  if (to_box_ < 0) return;
  std::string l = line + "\n";
  if (write(to_box_, l.data(), l.size()) < 0) return;
}

void SimBoxProcess::Poll() {
  if (from_box_ < 0) return;
  char buf[65536];
  ssize_t n;
  while ((n = read(from_box_, buf, sizeof(buf))) > 0) {
    partial_.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
  }
}

std::vector<std::string> SimBoxProcess::Lines(const std::vector<std::string>& fragments) {
  Poll();
  std::vector<std::string> found;
  for (const std::string& line : lines_) {
    bool all = true;
    for (const std::string& f : fragments) all = all && line.find(f) != std::string::npos;
    if (all) found.push_back(line);
  }
  return found;
}

int SimBoxProcess::Count(const std::vector<std::string>& fragments) {
  return static_cast<int>(Lines(fragments).size());
}

bool SimBoxProcess::WaitFor(const std::vector<std::string>& fragments, int count, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Count(fragments) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    struct pollfd p = {from_box_, POLLIN, 0};
    poll(&p, 1, 20);
  }
  return true;
}

bool SimBoxProcess::WaitReady(int timeout_ms) { return WaitFor({"\"event\": \"ready\""}, 1, timeout_ms); }

std::string SimBoxProcess::Dump() {
  Poll();
  std::string all;
  for (const std::string& l : lines_) all += l.substr(0, 400) + "\n";
  return all;
}
