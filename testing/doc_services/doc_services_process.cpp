#include "testing/doc_services/doc_services_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

const char kPython[] = "/usr/bin/python3";

}  // namespace

DocServicesProcess::DocServicesProcess(const DocServicesKeys& keys, double hang_seconds) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  std::vector<std::string> argv = {kPython,
                                    KZP_SOURCE_DIR "/tools/doc_services/doc_services.py",
                                    "--coffer-app-key",
                                    keys.coffer_app_key,
                                    "--coffer-app-secret",
                                    keys.coffer_app_secret,
                                    "--vdx-app-name",
                                    keys.vdx_app_name,
                                    "--vdx-app-key",
                                    keys.vdx_app_key,
                                    "--hang-seconds",
                                    std::to_string(hang_seconds)};
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(&a[0]);
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  fcntl(from_child_, F_SETFL, O_NONBLOCK);
  std::string ready = ReadLine(10000);
  const std::string key = "\"port\": ";
  size_t at = ready.find(key);
  if (at != std::string::npos) port_ = std::atoi(ready.c_str() + at + key.size());
}

DocServicesProcess::~DocServicesProcess() {
  if (pid_ <= 0) return;
  if (to_child_ >= 0) {
    ssize_t ignored = write(to_child_, "quit\n", 5);
    (void)ignored;
    close(to_child_);
  }
  for (int i = 0; i < 150 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(20000);
  if (waitpid(pid_, nullptr, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(from_child_);
}

std::string DocServicesProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string DocServicesProcess::Command(const std::string& line, int timeout_ms) {
  if (to_child_ < 0) return "";
  std::string l = line + "\n";
  if (write(to_child_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return "";
  return ReadLine(timeout_ms);
}

std::string DocServicesProcess::ReadLine(int timeout_ms) {
  if (from_child_ < 0) return "";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t nl = partial_.find('\n');
    if (nl != std::string::npos) {
      std::string line = partial_.substr(0, nl);
      partial_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    struct pollfd p = {from_child_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
    char buf[65536];
    ssize_t n;
    while ((n = read(from_child_, buf, sizeof(buf))) > 0) partial_.append(buf, static_cast<size_t>(n));
    if (n == 0 && partial_.find('\n') == std::string::npos) return "";  // child gone
  }
}
