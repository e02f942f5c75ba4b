#include "testing/doc_services/doc_services_process.h"

#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

std::vector<std::string> StandInCommand(const DocServicesKeys& keys, double hang_seconds, const std::string& netns) {
  std::vector<std::string> argv;
  // The prefix comes first, so that ip enters the namespace and then runs the rest as its command.
  if (!netns.empty()) argv = {"ip", "netns", "exec", netns};
  argv.insert(argv.end(), {"/usr/bin/python3",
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
          std::to_string(hang_seconds)});
  return argv;
}

}  // namespace

DocServicesProcess::DocServicesProcess(const DocServicesKeys& keys, double hang_seconds, const std::string& netns)
    : child_(StandInCommand(keys, hang_seconds, netns)) {
  std::string ready = ReadLine(10000);
  const std::string key = "\"port\": ";
  size_t at = ready.find(key);
  // atoi stops at the first non-digit, so "port": 4711} gives 4711; without such a line in 10
  // seconds port_ stays 0.
  if (at != std::string::npos) port_ = std::atoi(ready.c_str() + at + key.size());
}

DocServicesProcess::~DocServicesProcess() = default;

std::string DocServicesProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string DocServicesProcess::Command(const std::string& line, int timeout_ms) {
  if (!child_.WriteLine(line)) return "";
  return ReadLine(timeout_ms);
}

std::string DocServicesProcess::ReadLine(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!lines_.empty()) {
      std::string line = lines_.front();
      lines_.erase(lines_.begin());
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    // Lines read before the child ended are still given out, one a call.
    if (!child_.ReadLines(&lines_, static_cast<int>(left.count())) && lines_.empty()) return "";  // child gone
  }
}
